/*
 * Turns the options a caller passes into the Settings the core reads, and says in words why a
 * value is refused. The order matters: the size is checked, then the caller's bytes are laid over
 * today's defaults, then the fields are copied, and the ranges are checked on the result. The
 * checks stop at the first bad value and leave the reason untouched when all is well.
 */
#include "api/search_options.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <sstream>

#include "search/method.h"

namespace morvanta_pso::internal {

namespace {

// A setting out of range, named as the caller of the library names it.
bool bad(std::string* why, const std::string& name, const std::string& must,
         const std::string& value) {
  // The result is false in every case, so a check can report and fail in one return statement. A
  // null why drops the text.
  if (why != nullptr) *why = name + " must be " + must + ", not " + value;
  return false;
}

std::string textOf(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

bool bad(std::string* why, const std::string& name, const std::string& must, double value) {
  return bad(why, name, must, textOf(value));
}

// A count is written whole: 1000001, not 1e+06.
bool bad(std::string* why, const std::string& name, const std::string& must, long long value) {
  // Callers cast an int to long long, since a plain int would convert equally well to this
  // overload and to the double one, and the call would be ambiguous.
  return bad(why, name, must, std::to_string(value));
}

// NaN fails the comparison and infinity fails isfinite.
bool positiveFinite(double v) { return v > 0 && std::isfinite(v); }

}  // namespace

bool checkSize(const SearchOptions& given, std::string* why) {
  // The first options with a size ended at minInlierShare.
  constexpr std::size_t least = offsetof(SearchOptions, method);
  // A size larger than today's passes too; completeOptions cuts it to what is known here.
  if (given.structSize >= least) return true;
  if (why != nullptr) {
    *why = "structSize must be the size of the options the caller was built with "
           "(sizeof(SearchOptions), as their constructor sets it), not " +
           std::to_string(given.structSize);
  }
  return false;
}

SearchOptions completeOptions(const SearchOptions& given) {
  SearchOptions options;
  // The smaller size bounds the copy both ways: a shorter struct is not read past its end, and a
  // longer one does not write past options.
  std::memcpy(static_cast<void*>(&options), &given,
              std::min<std::size_t>(given.structSize, sizeof options));
  // The copy brought in the caller's size. All fields are filled now, so the full size is set, and
  // completing these options again, as the calls over many sets do, keeps them whole.
  options.structSize = sizeof options;
  return options;
}

Settings settingsOf(const SearchOptions& o) {
  // A field not copied here would leave the core at its own default, whatever the caller set.
  Settings s;
  s.threads = o.threads;
  s.progress = o.progress;
  s.stop = o.stop;
  s.iterationDone = o.iterationDone;
  s.iterationContext = o.iterationContext;
  s.box = o.box;
  s.boxFromPoints = o.boxFromPoints;
  s.radius = o.radius;
  s.inlierDistance = o.inlierDistance;
  s.particles = o.particles;
  s.iterations = o.iterations;
  s.restarts = o.restarts;
  s.minInlierShare = o.minInlierShare;
  s.method = o.method;
  s.gap = o.gap;
  s.timeLimit = o.timeLimit;
  s.memoryLimit = o.memoryLimit;
  s.refine = o.refine;
  s.radiusFromPoints = o.radiusFromPoints;
  s.inlierDistanceFromPoints = o.inlierDistanceFromPoints;
  return s;
}

bool checkScoreSettings(const Settings& s, std::string* why) {
  if (!positiveFinite(s.radius)) return bad(why, "radius", "a positive finite number", s.radius);
  if (!positiveFinite(s.inlierDistance)) {
    return bad(why, "inlier distance", "a positive finite number", s.inlierDistance);
  }
  return true;
}

bool checkSettings(const Settings& s, std::string* why) {
  if (s.threads < 0) {
    if (why != nullptr) {
      *why = "threads must be 0 (as many as pay) or more, not " + std::to_string(s.threads);
    }
    return false;
  }
  if (!checkScoreSettings(s, why)) return false;
  // A box taken from the points makes the given one irrelevant, so its values are not checked.
  if (!s.boxFromPoints) {
    const CentreBox& b = s.box;
    for (const double v : {b.xMin, b.yMin, b.xMax, b.yMax}) {
      if (!std::isfinite(v)) return bad(why, "box", "finite", v);
    }
    // Equal edges are refused as well: a box from 0 to 0 has no width.
    if (!(b.xMax > b.xMin)) {
      return bad(why, "box's xMax", "above its xMin " + textOf(b.xMin), b.xMax);
    }
    if (!(b.yMax > b.yMin)) {
      return bad(why, "box's yMax", "above its yMin " + textOf(b.yMin), b.yMax);
    }
  }
  if (s.particles < 1 || s.particles > maxParticles) {
    return bad(why, "particles", "from 1 to " + std::to_string(maxParticles),
               static_cast<long long>(s.particles));
  }
  if (s.iterations < 0) return bad(why, "iterations", "0 or more", static_cast<long long>(s.iterations));
  if (s.restarts < 1 || s.restarts > maxRestarts) {
    return bad(why, "restarts", "from 1 to " + std::to_string(maxRestarts),
               static_cast<long long>(s.restarts));
  }
  // Written as a negation so that NaN, which fails both comparisons, is refused.
  if (!(s.minInlierShare >= 0 && s.minInlierShare <= 1)) {
    return bad(why, "the least share of inliers", "from 0 to 1", s.minInlierShare);
  }
  // An enum can hold a number that names no method, such as 3 cast to SearchMethod. Later code
  // uses the method's pointer without testing it.
  if (methodOf(s.method) == nullptr) {
    return bad(why, "method", methodNameList(), static_cast<long long>(s.method));
  }
  if (!(s.gap >= 0) || !std::isfinite(s.gap)) return bad(why, "gap", "0 or more, finite", s.gap);
  if (!(s.timeLimit >= 0) || !std::isfinite(s.timeLimit)) {
    return bad(why, "time limit", "0 (none) or more seconds, finite", s.timeLimit);
  }
  return true;
}

}  // namespace morvanta_pso::internal
