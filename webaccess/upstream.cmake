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

# Exactly the files the launcher carries; media and upstream tests stay out.
set(TL_WEBACCESS_FILES
    activity.ts
    brave.ts
    CHANGELOG.md
    chrome-cookies.ts
    curator-page.ts
    curator-server.ts
    exa.ts
    extract.ts
    fetch-params.ts
    gemini-api.ts
    gemini-search.ts
    gemini-url-context.ts
    gemini-web-config.ts
    gemini-web.ts
    github-api.ts
    github-extract.ts
    index.ts
    LICENSE
    openai-search.ts
    package-lock.json
    package.json
    parallel.ts
    pdf-extract.ts
    perplexity.ts
    README.md
    render-search-error.ts
    rsc-extract.ts
    ssrf-protection.ts
    storage.ts
    summary-model-scope.ts
    summary-review.ts
    tavily.ts
    utils.ts
    video-extract.ts
    youtube-extract.ts
    skills/librarian/SKILL.md)
