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

#include "file_sets.h"
#include "morvanta_pso/morvanta_pso.h"

namespace py = pybind11;
namespace mp = morvanta_pso;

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

mp::SearchResult findCrossInterruptibly(const py::array& array, std::int64_t seed, int threads,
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
  return result;
}

std::vector<mp::SearchResult> findCrossesInterruptibly(const py::array& array, std::size_t k,
                                                       std::int64_t seed, int threads,
                                                       const py::object& sink,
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
  return found;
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

// find_cross_many: each item an (N, 2) array (checked by the package) or a
// data file's path as bytes; one seed each. The files are read, then every
// set searched, in the search's thread.
std::vector<mp::SearchResult> findCrossManyInterruptibly(const py::list& items,
                                                         const std::vector<std::int64_t>& seeds,
                                                         int threads, const py::object& sink,
                                                         const py::dict& settings) {
  const std::size_t n = items.size();
  if (seeds.size() != n) throw py::value_error("one seed a set");
  mp::SearchOptions options = optionsOf(threads, settings);
  std::vector<ArrayPoints> arrays(n);
  std::vector<std::string> paths;
  std::vector<std::size_t> fileIndex;
  for (std::size_t i = 0; i < n; ++i) {
    const py::handle item = items[i];
    if (py::isinstance<py::bytes>(item)) {
      paths.push_back(item.cast<std::string>());
      fileIndex.push_back(i);
    } else {
      arrays[i] = pointsOf(py::reinterpret_borrow<py::array>(item));
    }
  }
  SetsProgress progress(sink, n);
  std::vector<mp::SearchResult> found;
  try {
    runInterruptibly(
        [&](const std::atomic<bool>* stop) {
          options.stop = stop;
          std::vector<std::vector<mp::Point>> files;
          try {
            files = morvanta_python::readFileSets(paths, threads, stop);
          } catch (morvanta_python::FileSetError& e) {
            e.index = fileIndex[e.index];
            throwForArraysBefore(e.index, arrays);
            throw;
          }
          std::vector<mp::SeededPoints> sets(n);
          for (std::size_t i = 0; i < n; ++i) sets[i] = {arrays[i].data, arrays[i].size, seeds[i]};
          for (std::size_t f = 0; f < files.size(); ++f) {
            sets[fileIndex[f]].points = files[f].data();
            sets[fileIndex[f]].count = files[f].size();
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
  return found;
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
void raiseDataFileError(const mp::DataFileError& e) {
  const py::object osError = py::module_::import("builtins").attr("OSError");
  const py::object kind = py::type::of(osError(e.errorNumber(), ""));
  py::object error = kind(decoded(e.what(), nullptr));
  error.attr("errno") = e.errorNumber();
  PyErr_SetObject(kind.ptr(), error.ptr());
}

std::string reprOf(const mp::SearchResult& c) {
  return "Cross(x=" + std::string(py::repr(py::float_(c.x))) + ", y=" +
         std::string(py::repr(py::float_(c.y))) + ", angle=" + std::string(py::repr(py::float_(c.angle))) +
         ", fitness=" + std::string(py::repr(py::float_(c.fitness))) + ")";
}

// The four numbers of a cross, which it unpacks to, as a named tuple does.
py::tuple fieldsOf(const mp::SearchResult& c) { return py::make_tuple(c.x, c.y, c.angle, c.fitness); }

// A cross made of its four numbers, its report empty.
mp::SearchResult crossOf(double x, double y, double angle, double fitness) {
  mp::SearchResult c;
  c.x = x;
  c.y = y;
  c.angle = angle;
  c.fitness = fitness;
  c.canonicalAngle = mp::canonicalAngle(angle);
  return c;
}

// How a search ended, as the package names it, in the order of SearchStatus.
constexpr const char* statusNames[] = {"finished", "proven", "time_limit", "memory_limit", "resolution_limit"};
static_assert(std::size(statusNames) == static_cast<std::size_t>(mp::SearchStatus::resolutionLimit) + 1,
              "a name for each way a search ends");

const char* statusName(mp::SearchStatus status) {
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(statusNames) ? statusNames[i] : "finished";
}

mp::SearchStatus statusNamed(const py::handle& name) {
  const std::string given = name.cast<std::string>();
  for (std::size_t i = 0; i < std::size(statusNames); ++i) {
    if (given == statusNames[i]) return static_cast<mp::SearchStatus>(i);
  }
  std::string must;
  for (std::size_t i = 0; i < std::size(statusNames); ++i) {
    must += std::string(i == 0 ? "" : i + 1 == std::size(statusNames) ? " or " : ", ") + "\"" + statusNames[i] + "\"";
  }
  throw py::value_error("a pickled Cross's status must be " + must + ", not " + std::string(py::repr(name)));
}

// What pickling keeps, by name: the four numbers and the report.
py::dict stateOf(const mp::SearchResult& c) {
  py::dict d;
  d["x"] = c.x;
  d["y"] = c.y;
  d["angle"] = c.angle;
  d["fitness"] = c.fitness;
  d["canonical_angle"] = c.canonicalAngle;
  d["inliers"] = c.inliers;
  d["points"] = c.points;
  d["points_outside_box"] = c.pointsOutsideBox;
  d["warnings"] = c.warnings;
  d["seed"] = c.seed;
  d["evaluations"] = c.evaluations;
  d["upper_bound"] = c.upperBound;
  d["cells"] = c.cells;
  d["point_visits"] = c.pointVisits;
  d["timed_out"] = c.timedOut;
  d["status"] = statusName(c.status);
  return d;
}

template <typename T>
void take(const py::dict& d, const char* name, T* field) {
  if (d.contains(name)) *field = d[name].cast<T>();
}

// A cross from its pickled state: a dict by name (a field it lacks keeps
// its default, one it does not know is passed over), or the tuples that
// 1.0 (11 items) and 1.1 (15 items) stored, and the bare four numbers.
// What was pickled before results told how they ended ended at its time
// limit where it timed out, else as it was meant to.
mp::SearchResult resultOf(const py::object& state) {
  if (py::isinstance<py::dict>(state)) {
    const auto d = py::reinterpret_borrow<py::dict>(state);
    mp::SearchResult c = crossOf(d["x"].cast<double>(), d["y"].cast<double>(),
                                 d["angle"].cast<double>(), d["fitness"].cast<double>());
    take(d, "canonical_angle", &c.canonicalAngle);
    take(d, "inliers", &c.inliers);
    take(d, "points", &c.points);
    take(d, "points_outside_box", &c.pointsOutsideBox);
    take(d, "warnings", &c.warnings);
    take(d, "seed", &c.seed);
    take(d, "evaluations", &c.evaluations);
    take(d, "upper_bound", &c.upperBound);
    take(d, "cells", &c.cells);
    take(d, "point_visits", &c.pointVisits);
    take(d, "timed_out", &c.timedOut);
    if (d.contains("status")) {
      c.status = statusNamed(d["status"]);
    } else if (c.timedOut) {
      c.status = mp::SearchStatus::timeLimit;
    }
    return c;
  }
  const auto t = state.cast<py::tuple>();
  if (t.size() != 4 && t.size() != 11 && t.size() != 15) {
    throw py::value_error("a pickled Cross holds 4, 11 or 15 items, not " + std::to_string(t.size()));
  }
  mp::SearchResult c = crossOf(t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(),
                               t[3].cast<double>());
  if (t.size() == 4) return c;
  c.canonicalAngle = t[4].cast<double>();
  c.inliers = t[5].cast<std::size_t>();
  c.points = t[6].cast<std::size_t>();
  c.pointsOutsideBox = t[7].cast<std::size_t>();
  c.warnings = t[8].cast<unsigned>();
  c.seed = t[9].cast<std::int64_t>();
  c.evaluations = t[10].cast<std::uint64_t>();
  if (t.size() == 15) {
    c.upperBound = t[11].cast<double>();
    c.cells = t[12].cast<std::uint64_t>();
    c.pointVisits = t[13].cast<std::uint64_t>();
    c.timedOut = t[14].cast<bool>();
    if (c.timedOut) c.status = mp::SearchStatus::timeLimit;
  }
  return c;
}

// Fills the cross an __init__ or __setstate__ is called on. Cross.__new__
// gives every cross a value, so that one never initialised still reads as
// a cross made of zeros; this fills that value in place.
void fill(py::detail::value_and_holder& v_h, const mp::SearchResult& c) {
  if (v_h.value_ptr() == nullptr) {
    v_h.value_ptr() = new mp::SearchResult(c);
  } else {
    *v_h.value_ptr<mp::SearchResult>() = c;
  }
}

// Cross.__new__: pybind11's own leaves the value unallocated, and the
// first method called on it reads whatever memory it is then given.
PyObject* newCrossOf(PyTypeObject* type) {
  PyObject* self = py::detail::pybind11_object_new(type, nullptr, nullptr);
  if (self == nullptr) return nullptr;
  auto* value = new (std::nothrow) mp::SearchResult();
  if (value == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr() = value;
  return self;
}

// The type's slot, which Cross(...) and a pickle's loading call.
PyObject* newCrossSlot(PyTypeObject* type, PyObject*, PyObject*) { return newCrossOf(type); }

// Cross.__new__(cls), as Python calls it by name.
py::object newCross(const py::handle& cls, const py::args&, const py::kwargs&) {
  const auto* cross = reinterpret_cast<PyTypeObject*>(py::type::of<mp::SearchResult>().ptr());
  if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                                   const_cast<PyTypeObject*>(cross))) {
    throw py::type_error("Cross.__new__(X): X must be Cross or a subclass of it, not " +
                         std::string(py::repr(cls)));
  }
  auto self = py::reinterpret_steal<py::object>(newCrossOf(reinterpret_cast<PyTypeObject*>(cls.ptr())));
  if (!self) throw py::error_already_set();
  return self;
}

// A length of the arms: positive and finite, and a number, not a bool.
double armLength(const py::handle& radius) {
  if (PyBool_Check(radius.ptr()) || !PyNumber_Check(radius.ptr()) || PyComplex_Check(radius.ptr())) {
    throw py::type_error("radius must be a real number, not " + std::string(py::str(py::type::of(radius).attr("__name__"))));
  }
  const double r = radius.cast<double>();
  if (!(r > 0.0) || !std::isfinite(r)) {
    throw py::value_error("radius must be a positive finite number, not " + std::string(py::repr(py::float_(r))));
  }
  return r;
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

  py::class_<mp::SearchResult> cross(m, "Cross", R"(A cross: two perpendicular straight lines through a centre.

Cross(x, y, angle, fitness)

x, y     the centre.
angle    the angle of the first line in radians, from the x-axis towards
         the y-axis; the second line lies a quarter turn further on.
fitness  the score against the points it was found in: minus the total
         cost, where a point within the radius (20) of the centre and within
         the inlier distance (2) of a line costs its distance to the nearer
         line and any other point costs the inlier distance. 0 is perfect;
         greater is better.

It unpacks like a named tuple of those four (x, y, angle, fitness = cross;
cross._asdict()). A cross that find_cross returns also tells how far to
trust it: inliers, canonical_angle, evaluations, seed, and how its search
ended: status.)");
  cross.attr("__module__") = "morvanta_pso";
  cross.attr("_fields") = py::make_tuple("x", "y", "angle", "fitness");
  cross
      .def_static("__new__", &newCross)
      .def(
          "__init__",
          [](py::detail::value_and_holder& v_h, double x, double y, double angle, double fitness) {
            fill(v_h, crossOf(x, y, angle, fitness));
          },
          py::detail::is_new_style_constructor(), py::arg("x"), py::arg("y"), py::arg("angle"),
          py::arg("fitness"))
      .def_property_readonly("x", [](const mp::SearchResult& c) { return c.x; }, "The centre's x.")
      .def_property_readonly("y", [](const mp::SearchResult& c) { return c.y; }, "The centre's y.")
      .def_property_readonly("angle", [](const mp::SearchResult& c) { return c.angle; },
                             "The first line's angle in radians.")
      .def_property_readonly("fitness", [](const mp::SearchResult& c) { return c.fitness; },
                             "The score: 0 is perfect, greater is better.")
      .def_property_readonly("degrees", [](const mp::SearchResult& c) { return mp::angleInDegrees(c.angle); },
                             "The first line's angle in degrees, as the program's summary line shows it.")
      .def_readonly("canonical_angle", &mp::SearchResult::canonicalAngle,
                    "The first line's angle folded into [-pi/4, pi/4): the same cross.")
      .def_property_readonly("canonical_degrees",
                             [](const mp::SearchResult& c) { return mp::angleInDegrees(c.canonicalAngle); },
                             "canonical_angle in degrees, in [-45, 45).")
      .def_readonly("inliers", &mp::SearchResult::inliers,
                    "The points within reach of a line, as the score counts them (0 for a cross made by hand).")
      .def_readonly("evaluations", &mp::SearchResult::evaluations,
                    "The candidate crosses the search scored (0 for a cross made by hand).")
      .def_readonly("seed", &mp::SearchResult::seed,
                    "The seed of the search that found it: with restarts, the first to reach its fitness.")
      .def_readonly("upper_bound", &mp::SearchResult::upperBound,
                    "method=\"certified\": no cross in the box scores above it.")
      .def_readonly("cells", &mp::SearchResult::cells, "method=\"certified\": the cells split.")
      .def_readonly("point_visits", &mp::SearchResult::pointVisits,
                    "method=\"certified\": the visits of points to cells.")
      .def_readonly("timed_out", &mp::SearchResult::timedOut,
                    "method=\"certified\": whether the time limit ended it before its gap.")
      .def_property_readonly("status", [](const mp::SearchResult& c) { return statusName(c.status); },
                             "How the search ended: \"finished\" (it spent its iterations; a cross made "
                             "by hand too), \"proven\" (method=\"certified\": within its gap of the "
                             "bound), \"time_limit\" or \"memory_limit\" (certified: stopped there "
                             "before its gap, and warns), \"resolution_limit\" (certified: short of its "
                             "gap where the cells left were too small to halve).")
      .def_readonly("_points", &mp::SearchResult::points)
      .def_readonly("_points_outside_box", &mp::SearchResult::pointsOutsideBox)
      .def_readonly("_warnings", &mp::SearchResult::warnings)
      .def("_warnings_text", [](const mp::SearchResult& c, double share) { return mp::warningsText(c, share); })
      .def(
          "arms",
          [](const mp::SearchResult& c, const py::object& radius) {
            const auto points = mp::armPoints(c, armLength(radius));
            py::array_t<double> arms({py::ssize_t{5}, py::ssize_t{2}});
            auto out = arms.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < 5; ++i) {
              out(i, 0) = points[i].x;
              out(i, 1) = points[i].y;
            }
            return arms;
          },
          py::arg("radius") = 20.0,
          R"(arms(radius=20.0) -> numpy.ndarray of shape (5, 2)

The points the program writes for the cross: one end of the first arm, the
centre, the other end, then the two ends of the second arm. Each arm reaches
`radius` from the centre, a positive finite length.)")
      .def("_asdict", [](const mp::SearchResult& c) {
        py::dict d;
        d["x"] = c.x;
        d["y"] = c.y;
        d["angle"] = c.angle;
        d["fitness"] = c.fitness;
        return d;
      }, "The four numbers by name, as a dict.")
      .def("__iter__", [](const mp::SearchResult& c) { return py::iter(fieldsOf(c)); })
      .def("__len__", [](const mp::SearchResult&) { return 4; })
      .def("__getitem__", [](const mp::SearchResult& c, const py::object& i) {
        const py::tuple fields = fieldsOf(c);
        return py::object(fields[i]);
      })
      .def("__repr__", &reprOf)
      .def("__eq__", [](const mp::SearchResult& a, const mp::SearchResult& b) {
        return a.x == b.x && a.y == b.y && a.angle == b.angle && a.fitness == b.fitness;
      }, py::is_operator())
      .def("__hash__", [](const mp::SearchResult& c) { return py::hash(fieldsOf(c)); })
      .def("__getstate__", &stateOf)
      .def(
          "__setstate__",
          [](py::detail::value_and_holder& v_h, const py::object& state) { fill(v_h, resultOf(state)); },
          py::detail::is_new_style_constructor())
      // The way protocol 2 pickles, on every protocol: 0 and 1 would
      // otherwise make the cross by object.__new__, which pybind11 cannot
      // take.
      .def("__reduce__", [](const py::object& self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), stateOf(self.cast<const mp::SearchResult&>()));
      });

  // Setting __new__ made the slot call it through Python; the slot itself
  // makes the cross the same way, without that round trip.
  reinterpret_cast<PyTypeObject*>(cross.ptr())->tp_new = &newCrossSlot;
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cross.ptr()));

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
