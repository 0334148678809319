// The extension behind the Python module morvanta_pso: the library's search,
// score and reader on numpy arrays. The module's __init__.py checks the types
// of what the caller passes, and this side the settings' ranges, by the
// library's own check; it hands the library the array's own memory where it
// already holds C-ordered doubles (else numpy's one conversion of it), and
// runs the search without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cross_type.h"
#include "file_sets.h"
#include "morvanta_pso/morvanta_pso.h"

namespace py = pybind11;
namespace mp = morvanta_pso;
using morvanta_python::FoundCross;
using morvanta_python::foundCross;

namespace {

static_assert(sizeof(mp::Point) == 2 * sizeof(double) && offsetof(mp::Point, y) == sizeof(double),
              "points are an (N, 2) array of doubles");

using PointVector = std::vector<mp::Point>;

// How often a waiting search passes on its progress and looks for Ctrl-C.
constexpr std::chrono::milliseconds pollInterval{20};

// An (N, 2) float64 array of the points, without a copy, that keeps them
// alive as long as it lives.
py::array arrayOf(std::unique_ptr<PointVector> points) {
  const auto n = static_cast<py::ssize_t>(points->size());
  if (n == 0) return py::array_t<double>(std::vector<py::ssize_t>{0, 2});
  double* data = &(*points)[0].x;
  py::capsule owner(points.get(), [](void* p) { delete static_cast<PointVector*>(p); });
  points.release();
  return py::array(py::dtype::of<double>(), {n, py::ssize_t{2}},
                   {static_cast<py::ssize_t>(sizeof(mp::Point)), static_cast<py::ssize_t>(sizeof(double))},
                   data, owner);
}

// The points of an (N, 2) array of numbers, as the library reads them: the
// array's own memory where it holds C-ordered, aligned doubles in the
// machine's byte order, else numpy's conversion to them, its one copy. The
// array is held while the points are read.
struct ArrayPoints {
  py::array held;
  PointVector converted;
  const mp::Point* data = nullptr;
  std::size_t size = 0;
};

ArrayPoints pointsOf(const py::array& array) {
  if (array.ndim() != 2 || array.shape(1) != 2) throw py::value_error("points must have shape (N, 2)");
  ArrayPoints points;
  points.size = static_cast<std::size_t>(array.shape(0));
  if (points.size == 0) return points;
  const bool aligned = (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (py::array_t<double, py::array::c_style>::check_(array) && aligned) {
    points.held = array;
    points.data = static_cast<const mp::Point*>(array.data());
    return points;
  }
  points.converted.resize(points.size);
  // A view of the vector that does not own it; it goes before the vector does.
  const py::ssize_t n = array.shape(0);
  const py::array view(py::dtype::of<double>(), {n, py::ssize_t{2}},
                       {static_cast<py::ssize_t>(sizeof(mp::Point)), static_cast<py::ssize_t>(sizeof(double))},
                       &points.converted[0].x, py::none());
  py::module_::import("numpy").attr("copyto")(view, array, py::arg("casting") = "same_kind");
  points.data = points.converted.data();
  return points;
}

// Collects the progress the search writes in its own thread, for the
// waiting thread to pass on under the GIL.
class ProgressBuffer : public std::streambuf {
 public:
  std::string take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    text.swap(text_);
    return text;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

void write(const py::object& sink, const std::string& text) {
  if (text.empty()) return;
  sink.attr("write")(py::str(text));
  if (py::hasattr(sink, "flush")) sink.attr("flush")();
}

// Where a search's progress goes: none; the program's text to a file-like
// sink; or each iteration's number and best fitness to a callable. The
// search's thread leaves it here, and the waiting thread passes it on under
// the GIL.
class SearchProgress {
 public:
  explicit SearchProgress(py::object sink) : sink_(std::move(sink)), text_(&buffer_) {
    calls_ = !sink_.is_none() && !py::hasattr(sink_, "write");
  }

  void attach(mp::SearchOptions& options) {
    if (sink_.is_none()) return;
    if (!calls_) {
      options.progress = &text_;
      return;
    }
    options.iterationDone = &SearchProgress::heard;
    options.iterationContext = this;
  }

  void passOn() {
    if (sink_.is_none()) return;
    if (!calls_) return write(sink_, buffer_.take());
    std::vector<std::pair<int, double>> heard;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heard.swap(heard_);
    }
    for (const auto& h : heard) sink_(h.first, h.second);
  }

 private:
  static void heard(void* self, int iteration, double best) {
    auto* me = static_cast<SearchProgress*>(self);
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->heard_.emplace_back(iteration, best);
  }

  py::object sink_;
  bool calls_ = false;
  ProgressBuffer buffer_;
  std::ostream text_;
  std::mutex mutex_;
  std::vector<std::pair<int, double>> heard_;
};

// The progress of many sets: a callable hears (sets done, sets in all); a
// file-like sink gets a dot a set, and the count every 50 sets and at the
// end.
class SetsProgress {
 public:
  SetsProgress(py::object sink, std::size_t total) : sink_(std::move(sink)), total_(total) {}

  static void done(void* self, std::size_t, const mp::SearchResult&) {
    ++static_cast<SetsProgress*>(self)->done_;
  }

  // Every set done, those that failed too, which setDone does not hear of.
  void finish() {
    done_ = total_;
    passOn();
  }

  void passOn() {
    const std::size_t done = done_.load();
    if (sink_.is_none() || done == reported_) return;
    if (!py::hasattr(sink_, "write")) {
      reported_ = done;
      sink_(done, total_);
      return;
    }
    std::string text;
    for (; reported_ < done; ++reported_) {
      text += '.';
      const std::size_t n = reported_ + 1;
      if (n % 50 == 0 || n == total_) text += " " + std::to_string(n) + " of " + std::to_string(total_) + " sets\n";
    }
    write(sink_, text);
  }

 private:
  py::object sink_;
  std::size_t total_;
  std::atomic<std::size_t> done_{0};
  std::size_t reported_ = 0;
};

py::object dataFileErrorOf(const mp::DataFileError& e);
void raiseDataFileError(const mp::DataFileError& e);

// A search in a thread of its own. However the waiting ends, the search is
// told to stop and joined before its state goes, without the GIL, which the
// search never needs.
class SearchThread {
 public:
  using Search = std::function<void(const std::atomic<bool>* stop)>;

  explicit SearchThread(Search search)
      : thread_([this, search] {
          try {
            search(&stop_);
          } catch (...) {
            failure_ = std::current_exception();
          }
          std::lock_guard<std::mutex> lock(mutex_);
          done_ = true;
          finished_.notify_all();
        }) {}

  ~SearchThread() {
    stop_ = true;
    py::gil_scoped_release release;
    thread_.join();
  }

  // Waits up to `interval` without the GIL; says whether the search ended.
  bool waitFor(std::chrono::milliseconds interval) {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_.wait_for(lock, interval, [this] { return done_; });
  }

  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is in place
};

// Runs `search` in a thread of its own, calling `passOn` to pass on its
// progress and looking for Ctrl-C meanwhile.
void runInterruptibly(const SearchThread::Search& search, const std::function<void()>& passOn) {
  SearchThread thread(search);
  for (;;) {
    const bool ended = thread.waitFor(pollInterval);
    passOn();
    if (ended) return thread.rethrow();
    // Ctrl-C raises KeyboardInterrupt here; leaving stops the search.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// The settings of a search as the package names them, in this one place:
// each keyword, the field of SearchOptions it fills, and how the library's
// reasons name it. The package checks their types; their ranges are the
// library's, told by checkOptions.
struct Setting {
  const char* name;
  // The setting as the library's reasons begin, or null where none does.
  const char* reason;
  // What the package says the value must be, where the library's words
  // would not fit Python; else null.
  const char* must;
  // Whether the field is an int, which a Python int may not fit.
  bool count;
  void (*set)(mp::SearchOptions& options, const py::handle& value);
};

template <double mp::SearchOptions::*field>
void setNumber(mp::SearchOptions& options, const py::handle& value) {
  options.*field = value.cast<double>();
}

// A Python int past an int's range is taken as the int nearest it, so that
// the library's check refuses it as it would a value at that end.
int nearestInt(const py::handle& value) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow > 0 || v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (overflow < 0 || v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

template <int mp::SearchOptions::*field>
void setCount(mp::SearchOptions& options, const py::handle& value) {
  options.*field = nearestInt(value);
}

void setBox(mp::SearchOptions& options, const py::handle& value) {
  if (value.is_none()) return;
  const auto box = value.cast<std::array<double, 4>>();
  options.box = mp::CentreBox{box[0], box[1], box[2], box[3]};
}

std::string methodMust() {
  const std::vector<std::string> names = mp::methodNames();
  std::string must = "method must be ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) must += i + 1 == names.size() ? " or " : ", ";
    must += "\"" + names[i] + "\"";
  }
  return must;
}

void setMethod(mp::SearchOptions& options, const py::handle& value) {
  if (!mp::methodNamed(value.cast<std::string>(), &options.method)) {
    throw py::value_error(methodMust() + ", not " + std::string(py::repr(value)));
  }
}

constexpr const char* timeLimitMust = "None or a positive finite number of seconds";

// The library's 0 for no limit is None here: an explicit 0 is refused.
void setTimeLimit(mp::SearchOptions& options, const py::handle& value) {
  if (value.is_none()) {
    options.timeLimit = 0.0;
    return;
  }
  options.timeLimit = value.cast<double>();
  if (options.timeLimit == 0.0) {
    throw py::value_error(std::string("time_limit must be ") + timeLimitMust + ", not " +
                          std::string(py::repr(value)));
  }
}

constexpr const char* memoryLimitMust = "None or a positive whole number of bytes";

// The library's 0 for its own budget is None here: an explicit 0 is refused,
// and so is what no 64-bit count of bytes holds.
void setMemoryLimit(mp::SearchOptions& options, const py::handle& value) {
  if (value.is_none()) {
    options.memoryLimit = 0;
    return;
  }
  const unsigned long long bytes = PyLong_AsUnsignedLongLong(value.ptr());
  if (PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
  } else if (bytes > 0) {
    options.memoryLimit = bytes;
    return;
  }
  throw py::value_error(std::string("memory_limit must be ") + memoryLimitMust + ", not " +
                        std::string(py::repr(value)));
}

const Setting searchSettings[] = {
    {"box", "box", nullptr, false, &setBox},
    {"box_from_points", nullptr, nullptr, false,
     [](mp::SearchOptions& o, const py::handle& v) { o.boxFromPoints = v.cast<bool>(); }},
    {"radius", "radius", nullptr, false, &setNumber<&mp::SearchOptions::radius>},
    {"inlier_distance", "inlier distance", nullptr, false, &setNumber<&mp::SearchOptions::inlierDistance>},
    {"particles", "particles", nullptr, true, &setCount<&mp::SearchOptions::particles>},
    {"iterations", "iterations", nullptr, true, &setCount<&mp::SearchOptions::iterations>},
    {"restarts", "restarts", nullptr, true, &setCount<&mp::SearchOptions::restarts>},
    {"min_inlier_share", "the least share of inliers", nullptr, false,
     &setNumber<&mp::SearchOptions::minInlierShare>},
    {"method", "method", nullptr, false, &setMethod},
    {"gap", "gap", nullptr, false, &setNumber<&mp::SearchOptions::gap>},
    {"time_limit", "time limit", timeLimitMust, false, &setTimeLimit},
    {"memory_limit", "memory limit", memoryLimitMust, false, &setMemoryLimit},
    {"refine", nullptr, nullptr, false,
     [](mp::SearchOptions& o, const py::handle& v) { o.refine = v.cast<bool>(); }},
    {"radius_from_points", nullptr, nullptr, false,
     [](mp::SearchOptions& o, const py::handle& v) { o.radiusFromPoints = v.cast<bool>(); }},
    {"inlier_distance_from_points", nullptr, nullptr, false,
     [](mp::SearchOptions& o, const py::handle& v) { o.inlierDistanceFromPoints = v.cast<bool>(); }},
};

const Setting* settingNamed(const std::string& name) {
  for (const Setting& s : searchSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The library's reason ("inlier distance must be a positive finite number,
// not -1") told with the keyword and the value as the caller gave them.
std::string pythonReason(const std::string& why, const py::dict& given) {
  for (const Setting& s : searchSettings) {
    if (s.reason == nullptr || !given.contains(s.name)) continue;
    const std::string head = std::string(s.reason) + " must be ";
    if (why.compare(0, head.size(), head) != 0) continue;
    const std::size_t tail = why.rfind(", not ");
    const std::string must = s.must != nullptr ? s.must : why.substr(head.size(), tail - head.size());
    return std::string(s.name) + " must be " + must + ", not " + std::string(py::repr(given[s.name]));
  }
  // The box's corners, as the package names them.
  std::string text = why;
  for (const auto& word : {std::make_pair("xMin", "xmin"), std::make_pair("yMin", "ymin"),
                           std::make_pair("xMax", "xmax"), std::make_pair("yMax", "ymax")}) {
    for (std::size_t at = text.find(word.first); at != std::string::npos; at = text.find(word.first, at)) {
      text.replace(at, std::strlen(word.first), word.second);
    }
  }
  return text;
}

// The options of a search with the package's settings, by name, checked:
// ValueError names the keyword of the first setting out of range, before
// any search starts.
mp::SearchOptions optionsOf(int threads, const py::dict& given) {
  mp::SearchOptions options;
  options.threads = threads;
  for (const auto& item : given) {
    const std::string name = py::str(item.first);
    const Setting* setting = settingNamed(name);
    if (setting == nullptr) throw py::type_error("no setting named " + name);
    setting->set(options, item.second);
  }
  std::string why;
  if (!mp::checkOptions(options, &why)) throw py::value_error(pythonReason(why, given));
  // What the library takes may still be an int's end that stands for a
  // Python int past it.
  for (const Setting& s : searchSettings) {
    if (!s.count || !given.contains(s.name)) continue;
    const py::object value = given[s.name];
    const py::object nearest = py::int_(nearestInt(value));
    if (!value.equal(nearest)) {
      const bool above = value > nearest;
      throw py::value_error(std::string(s.name) + " must be " + (above ? "at most " : "at least ") +
                            std::to_string(above ? std::numeric_limits<int>::max()
                                                 : std::numeric_limits<int>::min()) +
                            ", not " + std::string(py::repr(value)));
    }
  }
  return options;
}

FoundCross findCrossInterruptibly(const py::array& array, std::int64_t seed, int threads,
                                        const py::object& sink, const py::dict& settings) {
  mp::SearchOptions options = optionsOf(threads, settings);
  const ArrayPoints points = pointsOf(array);
  SearchProgress progress(sink);
  progress.attach(options);
  mp::SearchResult result;
  runInterruptibly(
      [&](const std::atomic<bool>* stop) {
        options.stop = stop;
        result = mp::findCross(points.data, points.size, seed, options);
      },
      [&] { progress.passOn(); });
  return foundCross(result, options.minInlierShare);
}

std::vector<FoundCross> findCrossesInterruptibly(const py::array& array, std::size_t k,
                                                 std::int64_t seed, int threads, const py::object& sink,
                                                 const py::dict& settings) {
  mp::SearchOptions options = optionsOf(threads, settings);
  const ArrayPoints points = pointsOf(array);
  SearchProgress progress(sink);
  progress.attach(options);
  std::vector<mp::SearchResult> found;
  runInterruptibly(
      [&](const std::atomic<bool>* stop) {
        options.stop = stop;
        found = mp::findCrosses(points.data, points.size, k, seed, options);
      },
      [&] { progress.passOn(); });
  std::vector<FoundCross> crosses;
  crosses.reserve(found.size());
  for (const mp::SearchResult& r : found) crosses.push_back(foundCross(r, options.minInlierShare));
  return crosses;
}

// The Python error for set `index` of find_cross_many, of the kind its
// failure would raise alone, its message naming the set.
[[noreturn]] void raiseForSet(const mp::PointSetError& failure) {
  const std::string set = "point_sets[" + std::to_string(failure.index()) + "]: ";
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(set + e.what());
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, (set + "out of memory").c_str());
    throw py::error_already_set();
  } catch (const std::exception& e) {
    throw std::runtime_error(set + e.what());
  }
  throw std::runtime_error(failure.what());
}

// Where a file fails, an array before it whose points a search would refuse
// is the lowest set to fail: its error, as the search would throw it.
void throwForArraysBefore(std::size_t index, const std::vector<ArrayPoints>& arrays) {
  for (std::size_t i = 0; i < index; ++i) {
    if (arrays[i].data == nullptr) continue;
    try {
      // The checks of a search's points, at the cost of one score.
      mp::crossFitness(arrays[i].data, arrays[i].size, mp::Cross{});
    } catch (const std::invalid_argument& e) {
      std::throw_with_nested(mp::PointSetError(i, e.what()));
    }
  }
}

// The Python error a set's failure would raise alone, not raised.
py::object pythonErrorOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const mp::DataFileError& e) {
    return dataFileErrorOf(e);
  } catch (const std::invalid_argument& e) {
    return py::reinterpret_borrow<py::object>(PyExc_ValueError)(e.what());
  } catch (const std::bad_alloc&) {
    return py::reinterpret_borrow<py::object>(PyExc_MemoryError)("out of memory");
  } catch (const std::exception& e) {
    return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what());
  }
}

// The sets of find_cross_many apart: the arrays' points, the files' paths
// and where each file's set goes.
struct ManySets {
  std::vector<ArrayPoints> arrays;
  std::vector<std::string> paths;
  std::vector<std::size_t> fileIndex;
};

ManySets setsOf(const py::list& items) {
  ManySets sets;
  sets.arrays.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const py::handle item = items[i];
    if (py::isinstance<py::bytes>(item)) {
      sets.paths.push_back(item.cast<std::string>());
      sets.fileIndex.push_back(i);
    } else {
      sets.arrays[i] = pointsOf(py::reinterpret_borrow<py::array>(item));
    }
  }
  return sets;
}

std::vector<mp::SeededPoints> seededOf(const ManySets& many, const std::vector<std::int64_t>& seeds) {
  std::vector<mp::SeededPoints> sets(many.arrays.size());
  for (std::size_t i = 0; i < sets.size(); ++i) sets[i] = {many.arrays[i].data, many.arrays[i].size, seeds[i]};
  return sets;
}

// find_cross_many: each item an (N, 2) array (checked by the package) or a
// data file's path as bytes; one seed each. The files are read, then every
// set searched, in the search's thread. The first failure raises, that of
// the lowest set.
py::list findCrossManyOrRaise(const py::list& items, const std::vector<std::int64_t>& seeds, int threads,
                              const py::object& sink, mp::SearchOptions& options) {
  const std::size_t n = items.size();
  const ManySets many = setsOf(items);
  SetsProgress progress(sink, n);
  std::vector<mp::SearchResult> found;
  try {
    runInterruptibly(
        [&](const std::atomic<bool>* stop) {
          options.stop = stop;
          std::vector<std::vector<mp::Point>> files;
          try {
            files = morvanta_python::readFileSets(many.paths, threads, stop);
          } catch (morvanta_python::FileSetError& e) {
            e.index = many.fileIndex[e.index];
            throwForArraysBefore(e.index, many.arrays);
            throw;
          }
          std::vector<mp::SeededPoints> sets = seededOf(many, seeds);
          for (std::size_t f = 0; f < files.size(); ++f) {
            sets[many.fileIndex[f]].points = files[f].data();
            sets[many.fileIndex[f]].count = files[f].size();
          }
          found = mp::findCrossEach(sets.data(), n, options, &SetsProgress::done, &progress);
        },
        [&] { progress.passOn(); });
  } catch (const morvanta_python::FileSetError& e) {
    const mp::DataFileError named("point_sets[" + std::to_string(e.index) + "]: " + e.error.what(),
                                  e.error.errorNumber());
    raiseDataFileError(named);
    throw py::error_already_set();
  } catch (const mp::PointSetError& e) {
    raiseForSet(e);
  }
  py::list crosses;
  for (const mp::SearchResult& r : found) crosses.append(foundCross(r, options.minInlierShare));
  return crosses;
}

// find_cross_many(errors="return"): every set's cross, or the error it
// would raise alone, the searches going on after a failure. A file that
// cannot be read is searched as no points, which costs next to nothing and
// keeps the progress's count of sets whole, and given its error.
py::list findCrossManyOrReturn(const py::list& items, const std::vector<std::int64_t>& seeds, int threads,
                               const py::object& sink, mp::SearchOptions& options) {
  const std::size_t n = items.size();
  const ManySets many = setsOf(items);
  SetsProgress progress(sink, n);
  std::vector<morvanta_python::FileSet> files;
  std::vector<mp::SetOutcome> outcomes;
  runInterruptibly(
      [&](const std::atomic<bool>* stop) {
        options.stop = stop;
        files = morvanta_python::readEachFileSet(many.paths, threads, stop);
        std::vector<mp::SeededPoints> sets = seededOf(many, seeds);
        for (std::size_t f = 0; f < files.size(); ++f) {
          sets[many.fileIndex[f]].points = files[f].points.data();
          sets[many.fileIndex[f]].count = files[f].points.size();
        }
        outcomes = mp::findCrossOutcomes(sets.data(), n, options, &SetsProgress::done, &progress);
      },
      [&] { progress.passOn(); });
  progress.finish();
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!files[f].failure) continue;
    outcomes[many.fileIndex[f]].found = false;
    outcomes[many.fileIndex[f]].error = files[f].failure;
  }
  py::list crosses;
  for (const mp::SetOutcome& o : outcomes) {
    if (o.found) {
      crosses.append(foundCross(o.result, options.minInlierShare));
    } else {
      crosses.append(pythonErrorOf(o.error));
    }
  }
  return crosses;
}

py::list findCrossManyInterruptibly(const py::list& items, const std::vector<std::int64_t>& seeds, int threads,
                                    const py::object& sink, const py::dict& settings, bool keepGoing) {
  if (seeds.size() != items.size()) throw py::value_error("one seed a set");
  mp::SearchOptions options = optionsOf(threads, settings);
  return keepGoing ? findCrossManyOrReturn(items, seeds, threads, sink, options)
                   : findCrossManyOrRaise(items, seeds, threads, sink, options);
}

// A score reads the radius and the inlier distance of its settings.
double scoreCross(const py::array& array, double x, double y, double angle, const py::dict& settings) {
  const mp::SearchOptions options = optionsOf(0, settings);
  const ArrayPoints points = pointsOf(array);
  py::gil_scoped_release release;
  return mp::crossFitness(points.data, points.size, mp::Cross{x, y, angle, 0.0}, options);
}

py::array classifyPoints(const py::array& array, double x, double y, double angle, const py::dict& settings) {
  const mp::SearchOptions options = optionsOf(0, settings);
  const ArrayPoints points = pointsOf(array);
  mp::Classification c;
  {
    py::gil_scoped_release release;
    c = mp::classify(points.data, points.size, mp::Cross{x, y, angle, 0.0}, options);
  }
  py::array_t<std::int8_t> labels(static_cast<py::ssize_t>(c.labels.size()));
  if (!c.labels.empty()) std::memcpy(labels.mutable_data(), c.labels.data(), c.labels.size());
  return labels;
}

py::str decoded(const std::string& bytes, const char* how) {
  PyObject* text = how == nullptr ? PyUnicode_DecodeFSDefaultAndSize(bytes.data(), bytes.size())
                                  : PyUnicode_DecodeUTF8(bytes.data(), bytes.size(), how);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Reads a data file without the GIL; one that may block waits in the
// search's way, so that Ctrl-C ends the wait with KeyboardInterrupt.
py::tuple readDataFile(const py::bytes& path) {
  const std::string name = path;
  mp::PointFile file;
  if (morvanta_python::mayBlock(name)) {
    runInterruptibly([&](const std::atomic<bool>* stop) { file = morvanta_python::readPointsUntilStopped(name, stop); },
                     [] {});
  } else {
    py::gil_scoped_release release;
    file = mp::readPoints(name);
  }
  std::unique_ptr<PointVector> points(new PointVector(std::move(file.points)));
  py::list lines;
  // Bytes that are not UTF-8 come through as surrogates and encode back.
  for (const std::string& line : file.skippedLines) lines.append(decoded(line, "surrogateescape"));
  return py::make_tuple(arrayOf(std::move(points)), lines);
}

// The Python error for a data file that cannot be read: the OSError
// subclass of its errno (FileNotFoundError, IsADirectoryError, ...), made
// with the program's message alone, so that str() of it is that message.
py::object dataFileErrorOf(const mp::DataFileError& e) {
  const py::object osError = py::module_::import("builtins").attr("OSError");
  const py::object kind = py::type::of(osError(e.errorNumber(), ""));
  py::object error = kind(decoded(e.what(), nullptr));
  error.attr("errno") = e.errorNumber();
  return error;
}

void raiseDataFileError(const mp::DataFileError& e) {
  const py::object error = dataFileErrorOf(e);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace

PYBIND11_MODULE(_morvanta_pso, m) {
  m.doc() = "The compiled part of morvanta_pso; use the functions of the morvanta_pso package.";
  m.attr("__version__") = MORVANTA_PSO_VERSION;
  py::options options;
  options.disable_function_signatures();

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const mp::DataFileError& e) {
      raiseDataFileError(e);
    }
  });

  morvanta_python::defineCross(m);

  m.def("_check_settings", [](const py::dict& settings) { optionsOf(0, settings); });
  m.def("_method_names", &mp::methodNames);
  m.def("_find_cross", &findCrossInterruptibly);
  m.def("_find_crosses", &findCrossesInterruptibly);
  m.def("_find_cross_many", &findCrossManyInterruptibly);
  m.def("_cross_fitness", &scoreCross);
  m.def("_classify", &classifyPoints);
  m.def("_read_points", &readDataFile);
  m.def("_current_second", &mp::currentSecond);
}
