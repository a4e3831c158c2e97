// The C library's standard output, input and assertion entry points, defined here in place of
// the C library's own; only its formatter (vsnprintf) is used.

#include "print/wrappers.h"

#include "tovu/core/check.h"
#include "tovu/core/thread.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {

void _putchar(char character) {
    tovu_thread_stdout_write(&character, 1);
}

static int vprint(const char* format, va_list args) {
    char small[128];
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) {
        return length;
    }
    char* text = small;
    if ((size_t)length >= sizeof(small)) {
        text = (char*)malloc((size_t)length + 1U);
        vsnprintf(text, (size_t)length + 1U, format, args);
    }
    for (int i = 0; i < length; ++i) {
        _putchar(text[i]);
    }
    if (text != small) {
        free(text);
    }
    return length;
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vprint(format, args);
    va_end(args);
    return length;
}

int vprintf(const char* format, va_list args) {
    return vprint(format, args);
}

int puts(const char* text) {
    size_t length = __builtin_strlen(text);
    tovu_thread_stdout_write(text, length);
    tovu_thread_stdout_write("\n", 1);
    return (int)(length + 1U);
}

int putchar(int character) {
    _putchar((char)character);
    return character;
}

// The stream argument is ignored: everything goes to the thread's standard output.
int putc(int character, FILE* stream) {
    (void)stream;
    return putchar(character);
}

int fputc(int character, FILE* stream) {
    return putc(character, stream);
}

// Only the standard streams are the thread's; the others are not served.
int fflush(FILE* stream) {
    if (stream == stdout) {
        tovu_thread_stdout_flush();
    }
    return 0;
}

int fgetc(FILE* stream) {
    if (stream != stdin) {
        return -1;
    }
    char c = 0;
    if (tovu_thread_stdin_read(&c, 1, TovuWaitForever) != 1U) {
        return -1;
    }
    return (unsigned char)c;
}

int getc(FILE* stream) {
    return fgetc(stream);
}

int getchar(void) {
    return fgetc(stdin);
}

void __assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    tovu_crash(expression);
}

} // extern "C"
