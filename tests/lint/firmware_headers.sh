#!/usr/bin/env bash
# Firmware code is written for the device: it may not include a host header. Only the simulated
# board (platform/) and the stand-ins (compat/) may.
set -euo pipefail
top=${1:?usage: firmware_headers.sh <source tree>}
cd "$top"
dirs=()
for d in core_libs lib targets applications; do
    [ -d "$d" ] && dirs+=("$d")
done
[ ${#dirs[@]} -eq 0 ] && exit 0
pattern='#\s*include\s*<(pthread\.h|unistd\.h|sys/[a-z_]+\.h|netinet/|arpa/|fcntl\.h|dirent\.h|poll\.h|signal\.h|termios\.h|dlfcn\.h|semaphore\.h|thread>|mutex>|condition_variable>|future>|fstream>|iostream>|filesystem>|chrono>)'
if found=$(grep -rnE "$pattern" "${dirs[@]}" --include='*.c' --include='*.cc' --include='*.cpp' \
        --include='*.h' --include='*.hpp' | grep -v '/test/'); then
    echo "firmware code includes host headers:"
    echo "$found"
    exit 1
fi
