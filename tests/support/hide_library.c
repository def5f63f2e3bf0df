// A preloadable library that makes dlopen fail for the sonames listed in
// TL_HIDE_LIBRARIES (separated by ":"), as on a machine where they are not
// installed. The failure is a real one of the loader, so dlerror explains it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int hidden(const char* file) {
  const char* list = getenv("TL_HIDE_LIBRARIES");
  if (file == NULL || list == NULL) return 0;
  const size_t length = strlen(file);
  for (const char* at = list; *at != '\0';) {
    const char* end = strchr(at, ':');
    const size_t item = end != NULL ? (size_t)(end - at) : strlen(at);
    if (item == length && strncmp(at, file, length) == 0) return 1;
    if (end == NULL) break;
    at = end + 1;
  }
  return 0;
}

void* dlopen(const char* file, int mode) {
  void* (*real)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  if (hidden(file)) {
    char missing[4096];
    snprintf(missing, sizeof missing, "/nonexistent/%s", file);
    return real(missing, mode);
  }
  return real(file, mode);
}
