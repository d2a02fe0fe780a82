// Basic types shared by every module of the firmware (usable from C and C++).
#ifndef BASE_TYPES_H
#define BASE_TYPES_H

#include <stddef.h>
#include <stdint.h>

// Truth value stored in one byte.
typedef uint8_t boolean_t;
#ifndef TRUE
#define TRUE 1u
#endif
#ifndef FALSE
#define FALSE 0u
#endif

// 8-bit character; unsigned so that codes 0x80..0xFF compare as 128..255.
typedef unsigned char char_t;

typedef float float32_t;
typedef double float64_t;

typedef void (*func_ptr_t)(void);
typedef void (*func_ptr_arg1_t)(uint8_t);

// Common result codes, one byte wide.
#ifdef __cplusplus
enum en_result : uint8_t {
#else
enum __attribute__((packed)) en_result {
#endif
    Ok = 0,
    Error = 1,
    ErrorAddressAlignment = 2,
    ErrorAccessRights = 3,
    ErrorInvalidParameter = 4,
    ErrorOperationInProgress = 5,
    ErrorInvalidMode = 6,
    ErrorUninitialized = 7,
    ErrorBufferFull = 8,
    ErrorTimeout = 9,
    ErrorNotReady = 10,
    OperationInProgress = 11
};
typedef enum en_result en_result_t;

#ifdef __cplusplus
static_assert(sizeof(en_result_t) == 1, "en_result_t must be stored in one byte");
#else
_Static_assert(sizeof(en_result_t) == 1, "en_result_t must be stored in one byte");
#endif

#define MIN(X, Y) (((X) < (Y)) ? (X) : (Y))
#define MAX(X, Y) (((X) > (Y)) ? (X) : (Y))
#define DIM(X) (sizeof(X) / sizeof((X)[0]))

#endif  // BASE_TYPES_H
