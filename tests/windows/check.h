/* The Windows hosts' one check: counts every check, prints each failure with its place and
 * says why. Plain C, so that the C host shares it. */
#pragma once

#include <stdio.h>

static int failures = 0;
static int checks = 0;

#define CHECK(cond, ...)                                           \
    do {                                                           \
        ++checks;                                                  \
        if (!(cond)) {                                             \
            ++failures;                                            \
            printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            printf(__VA_ARGS__);                                   \
            printf("\n");                                          \
            fflush(stdout);                                        \
        }                                                          \
    } while (0)
