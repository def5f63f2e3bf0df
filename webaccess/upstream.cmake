# The published web-search package that the fork is built from. The tarball is
# fetched at build time and must match this digest exactly (npm's integrity form).
set(TL_WEBACCESS_UPSTREAM_NAME "pi-web-access")
set(TL_WEBACCESS_UPSTREAM_VERSION "0.13.0")
set(TL_WEBACCESS_UPSTREAM_INTEGRITY
    "sha512-ny0bHisMWdobmu1hcMp/jqjaRh6pYrH7dctBK2CVyRF4ia7bP47RnOPYdG1yiks9ohtcanWir5Hl9EFap8h0zQ==")

# What the fork's package.json must say after the patch.
set(TL_WEBACCESS_FORK_NAME "@tarnline/pi-web-access")
set(TL_WEBACCESS_FORK_VERSION "0.13.0-tarn.6")
set(TL_WEBACCESS_FORK_PATCH_ID "TL-10 managed tarn-codex seam v1")

# The TypeScript compiler that turns the package's modules into JavaScript at
# build time, so Pi loads them without transforming TypeScript at each start.
# Fetched and verified like the upstream tarball (the version the extensions'
# own checks use).
set(TL_WEBACCESS_COMPILER_NAME "typescript")
set(TL_WEBACCESS_COMPILER_VERSION "5.9.3")
set(TL_WEBACCESS_COMPILER_INTEGRITY
    "sha512-jl1vZzPDinLr9eUt3J/t7V6FgNEw9QjvBPdysz9KfQDD41fQrC2Y4vKQdiaUpFT4bXlb1RHhLpp8wtm6M5TgSw==")

# Exactly the files the launcher carries: the modules compiled to JavaScript,
# the manifest, lock, documents and skill; TypeScript sources, media and
# upstream tests stay out.
set(TL_WEBACCESS_FILES
    activity.js
    brave.js
    CHANGELOG.md
    chrome-cookies.js
    curator-page.js
    curator-server.js
    exa.js
    extract.js
    fetch-params.js
    gemini-api.js
    gemini-search.js
    gemini-url-context.js
    gemini-web-config.js
    gemini-web.js
    github-api.js
    github-extract.js
    index.js
    LICENSE
    openai-search.js
    package-lock.json
    package.json
    parallel.js
    pdf-extract.js
    perplexity.js
    README.md
    render-search-error.js
    rsc-extract.js
    ssrf-protection.js
    storage.js
    summary-model-scope.js
    summary-review.js
    tavily.js
    utils.js
    video-extract.js
    youtube-extract.js
    skills/librarian/SKILL.md)
