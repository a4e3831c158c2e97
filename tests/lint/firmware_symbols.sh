#!/usr/bin/env bash
# The firmware's archives may call into the host C library only where the device's C library
# offers the same (formatting, strings, memory, maths): no host files, sockets, threads, process
# or stream output, which would quietly bypass the firmware's own standard output and drivers.
set -euo pipefail
denied='^(fopen|fopen64|fclose|fread|fwrite|fputs|fprintf|vfprintf|fscanf|fgets|fseek|ftell|perror|open|open64|close|read|write|lseek|socket|connect|bind|listen|accept|send|recv|select|poll|epoll_.*|pthread_.*|sem_.*|fork|exec.*|system|popen|getenv|setenv|time|clock_gettime|gettimeofday|nanosleep|usleep|sleep|mmap|munmap|mprotect|signal|sigaction|kill|exit|_exit|__cxa_throw|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZdlPvm|operator new|operator delete)$'
status=0
for lib in "$@"; do
    [ -f "$lib" ] || continue
    if found=$(nm -u --format=posix "$lib" 2>/dev/null | awk '{print $1}' | sort -u | grep -E "$denied"); then
        echo "$(basename "$lib") calls host-only functions:"
        echo "$found" | sed 's/^/    /'
        status=1
    fi
done
exit $status
