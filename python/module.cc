// The extension behind the Python module morvanta_pso: the library's search,
// score and reader on numpy arrays. The module's __init__.py checks what the
// caller passes; this side hands the library the array's own memory where it
// already holds C-ordered doubles (else numpy's one conversion of it), and
// runs the search without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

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

void passOn(ProgressBuffer& buffer, const py::object& sink) {
  if (sink.is_none()) return;
  const std::string text = buffer.take();
  if (text.empty()) return;
  sink.attr("write")(py::str(text));
  if (py::hasattr(sink, "flush")) sink.attr("flush")();
}

// A search in a thread of its own. However the waiting ends, the search is
// told to stop and joined before its state goes, without the GIL, which the
// search never needs.
class SearchThread {
 public:
  SearchThread(const ArrayPoints& points, std::int64_t seed, mp::SearchOptions options)
      : thread_([this, &points, seed, options]() mutable {
          options.stop = &stop_;
          try {
            result_ = mp::findCross(points.data, points.size, seed, options);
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

  mp::Cross result() const {
    if (failure_) std::rethrow_exception(failure_);
    return result_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  mp::Cross result_{};
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is in place
};

mp::Cross findCrossInterruptibly(const py::array& array, std::int64_t seed, int threads, const py::object& sink) {
  const ArrayPoints points = pointsOf(array);
  ProgressBuffer buffer;
  std::ostream progress(&buffer);
  mp::SearchOptions options;
  options.threads = threads;
  options.progress = sink.is_none() ? nullptr : &progress;
  SearchThread search(points, seed, options);
  for (;;) {
    const bool ended = search.waitFor(pollInterval);
    passOn(buffer, sink);
    if (ended) return search.result();
    // Ctrl-C raises KeyboardInterrupt here; leaving stops the search.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

double scoreCross(const py::array& array, double x, double y, double angle) {
  const ArrayPoints points = pointsOf(array);
  py::gil_scoped_release release;
  return mp::crossFitness(points.data, points.size, mp::Cross{x, y, angle, 0.0});
}

py::str decoded(const std::string& bytes, const char* how) {
  PyObject* text = how == nullptr ? PyUnicode_DecodeFSDefaultAndSize(bytes.data(), bytes.size())
                                  : PyUnicode_DecodeUTF8(bytes.data(), bytes.size(), how);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::tuple readDataFile(const py::bytes& path) {
  const std::string name = path;
  mp::PointFile file;
  {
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

std::string reprOf(const mp::Cross& c) {
  return "Cross(x=" + std::string(py::repr(py::float_(c.x))) + ", y=" +
         std::string(py::repr(py::float_(c.y))) + ", angle=" + std::string(py::repr(py::float_(c.angle))) +
         ", fitness=" + std::string(py::repr(py::float_(c.fitness))) + ")";
}

py::tuple fieldsOf(const mp::Cross& c) { return py::make_tuple(c.x, c.y, c.angle, c.fitness); }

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

  py::class_<mp::Cross> cross(m, "Cross", R"(A cross: two perpendicular straight lines through a centre.

Cross(x, y, angle, fitness)

x, y     the centre.
angle    the angle of the first line in radians, from the x-axis towards
         the y-axis; the second line lies a quarter turn further on.
fitness  the score against the points it was found in: minus the total
         cost, where a point within 20 of the centre and within 2 of a line
         costs its distance to the nearer line and any other point costs 2.
         0 is perfect; greater is better.)");
  cross.attr("__module__") = "morvanta_pso";
  cross
      .def(py::init([](double x, double y, double angle, double fitness) {
             return mp::Cross{x, y, angle, fitness};
           }),
           py::arg("x"), py::arg("y"), py::arg("angle"), py::arg("fitness"))
      .def_readonly("x", &mp::Cross::x, "The centre's x.")
      .def_readonly("y", &mp::Cross::y, "The centre's y.")
      .def_readonly("angle", &mp::Cross::angle, "The first line's angle in radians.")
      .def_readonly("fitness", &mp::Cross::fitness, "The score: 0 is perfect, greater is better.")
      .def_property_readonly("degrees", [](const mp::Cross& c) { return mp::angleInDegrees(c.angle); },
                             "The first line's angle in degrees, as the program's summary line shows it.")
      .def(
          "arms",
          [](const mp::Cross& c) {
            const auto points = mp::armPoints(c);
            py::array_t<double> arms({py::ssize_t{5}, py::ssize_t{2}});
            auto out = arms.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < 5; ++i) {
              out(i, 0) = points[i].x;
              out(i, 1) = points[i].y;
            }
            return arms;
          },
          R"(arms() -> numpy.ndarray of shape (5, 2)

The points the program writes for the cross: one end of the first arm, the
centre, the other end, then the two ends of the second arm. Each arm reaches
20 from the centre.)")
      .def("__repr__", &reprOf)
      .def("__eq__", [](const mp::Cross& a, const mp::Cross& b) {
        return a.x == b.x && a.y == b.y && a.angle == b.angle && a.fitness == b.fitness;
      }, py::is_operator())
      .def("__hash__", [](const mp::Cross& c) { return py::hash(fieldsOf(c)); })
      .def(py::pickle(&fieldsOf, [](const py::tuple& t) {
        return mp::Cross{t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(), t[3].cast<double>()};
      }));

  m.def("_find_cross", &findCrossInterruptibly);
  m.def("_cross_fitness", &scoreCross);
  m.def("_read_points", &readDataFile);
  m.def("_current_second", &mp::currentSecond);
}
