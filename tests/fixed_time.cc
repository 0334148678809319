// A preload library that pins the calendar clock for whole-program tests:
// time() answers the value of MORVANTA_FIXED_TIME (seconds since the epoch).
#include <cstdlib>
#include <ctime>

extern "C" time_t time(time_t* out) {
  const char* text = std::getenv("MORVANTA_FIXED_TIME");
  const time_t now = text != nullptr ? static_cast<time_t>(std::strtoll(text, nullptr, 10)) : 0;
  if (out != nullptr) *out = now;
  return now;
}
