#pragma once

// Every shared library is built with hidden visibility; this marks what it exports.
#if defined(_WIN32)
#define ORVANE_EXPORT __declspec(dllexport)
#else
#define ORVANE_EXPORT __attribute__((visibility("default")))
#endif
