// The TLS library's platform: its external random source (the hardware random generator), and
// the time by which it judges certificate dates (UTC from the real-time clock).

#include "psa/crypto.h"

#include "mbedtls/platform_util.h"

#include "datetime/datetime.h"
#include "tovu_hal_random.h"
#include "tovu_hal_rtc.h"

#include <stdint.h>
#include <string.h>

namespace {

// The real-time clock keeps UTC plus 4 hours (SNTP sets it so).
constexpr uint32_t kRtcAheadOfUtcSeconds = 4 * 3600;

} // namespace

extern "C" psa_status_t
mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t* context, uint8_t* output,
                                size_t output_size, size_t* output_length) {
    (void)context;
    tovu_hal_random_fill_buf(output, (uint32_t)output_size);
    *output_length = output_size;
    return PSA_SUCCESS;
}

extern "C" time_t m47_mbedtls_time(time_t* timer) {
    const uint32_t local = tovu_hal_rtc_get_timestamp();
    const time_t utc = local >= kRtcAheadOfUtcSeconds ? (time_t)(local - kRtcAheadOfUtcSeconds) : 0;
    if (timer != nullptr) {
        *timer = utc;
    }
    return utc;
}

extern "C" struct tm* mbedtls_platform_gmtime_r(const mbedtls_time_t* tt, struct tm* tm_buf) {
    if (tt == nullptr || tm_buf == nullptr || *tt < 0 || (uint64_t)*tt > UINT32_MAX) {
        return nullptr;
    }
    DateTime datetime;
    datetime_timestamp_to_datetime((uint32_t)*tt, &datetime);
    memset(tm_buf, 0, sizeof *tm_buf);
    tm_buf->tm_year = datetime.year - 1900;
    tm_buf->tm_mon = datetime.month - 1;
    tm_buf->tm_mday = datetime.day;
    tm_buf->tm_hour = datetime.hour;
    tm_buf->tm_min = datetime.minute;
    tm_buf->tm_sec = datetime.second;
    tm_buf->tm_wday = datetime.weekday % 7; // Sunday is 7 in the calendar, 0 here
    return tm_buf;
}
