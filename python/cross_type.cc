/*
 * Carries crosses between the library's C++ results and the Python class Cross. A cross made in
 * Python starts in newCrossOf, which gives the object a zeroed FoundCross; __init__ or
 * __setstate__ then builds a value with crossOf or resultOf and fill copies it in. Going out,
 * stateOf flattens the value into a dict that pickling stores and resultOf reads back, and
 * recordOf rewrites that dict for to_dict. The attributes are read-only views of the one
 * FoundCross an object holds. Enum values index the name tables here, so the tables, stateOf and
 * resultOf have to keep step with the library's types.
 */
#include "cross_type.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace py = pybind11;
namespace mp = morvanta_pso;

namespace morvanta_python {

namespace {

// Each number goes through Python's own float repr, the shortest text that reads back as the same
// double: 0.1 shows as 0.1, where std::to_string would give 0.100000 and lose digits of longer
// values.
std::string reprOf(const FoundCross& c) {
  return "Cross(x=" + std::string(py::repr(py::float_(c.x))) + ", y=" +
         std::string(py::repr(py::float_(c.y))) + ", angle=" + std::string(py::repr(py::float_(c.angle))) +
         ", fitness=" + std::string(py::repr(py::float_(c.fitness))) + ")";
}

// The four numbers of a cross, which it unpacks to, as a named tuple does.
py::tuple fieldsOf(const mp::Cross& c) { return py::make_tuple(c.x, c.y, c.angle, c.fitness); }

// A cross made of its four numbers, its report empty and its settings the
// defaults.
FoundCross crossOf(double x, double y, double angle, double fitness) {
  // Cross gives its four numbers no initial values, so they are indeterminate here until the
  // assignments below; the rest of the report and settings takes the defaults written in
  // SearchResult and FoundCross.
  FoundCross c;
  c.x = x;
  c.y = y;
  c.angle = angle;
  c.fitness = fitness;
  // Derived rather than left at its default of 0, so that a cross made by hand also tells its
  // folded angle: an angle of 1.0 lies above pi/4 (about 0.785), and a quarter turn less gives
  // about -0.571. A pickled state that lacks the folded angle gets it from here too.
  c.canonicalAngle = mp::canonicalAngle(angle);
  return c;
}

// The method's cross of a refined result, found with the same settings.
FoundCross searchedOf(const FoundCross& c) {
  // Only the settings and the seed are copied over below. The counts, warnings, status and bound
  // stay as they are for a cross made by hand, and refined stays false, so the searched of this
  // cross is None and the chain ends after one step.
  FoundCross s = crossOf(c.searched.x, c.searched.y, c.searched.angle, c.searched.fitness);
  s.box = c.box;
  s.radius = c.radius;
  s.inlierDistance = c.inlierDistance;
  s.method = c.method;
  s.seed = c.seed;
  s.minInlierShare = c.minInlierShare;
  return s;
}

// How a search ended, as the package names it, in the order of SearchStatus.
constexpr const char* statusNames[] = {"finished", "proven", "time_limit", "memory_limit", "resolution_limit"};
// The names are found by the enum's value, so their order is part of the code. resolutionLimit is
// 4 and the last status, hence 4 + 1 = 5 names; a status added after it needs a name in the list
// and its own place in this check.
static_assert(std::size(statusNames) == static_cast<std::size_t>(mp::SearchStatus::resolutionLimit) + 1,
              "a name for each way a search ends");

// A value beyond the table reads as "finished" instead of indexing past its end.
const char* statusName(mp::SearchStatus status) {
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(statusNames) ? statusNames[i] : "finished";
}

// Writes the quoted names as a phrase for an error message. The separator is chosen before each
// name: nothing before the first, " or " before the last, a comma otherwise, so three names a, b,
// c give "a", "b" or "c". The test for the first comes first, so a single name gets no separator.
// The array's length is deduced, so the phrase grows with the table.
template <std::size_t n>
std::string oneOf(const char* const (&names)[n]) {
  std::string must;
  for (std::size_t i = 0; i < n; ++i) {
    must += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + "\"" + names[i] + "\"";
  }
  return must;
}

// The inverse of statusName, for loading a pickle, but stricter: an unknown name raises ValueError
// instead of passing for "finished". The position of the name in the table is the enum's value,
// which is what makes the cast right.
mp::SearchStatus statusNamed(const py::handle& name) {
  const std::string given = name.cast<std::string>();
  for (std::size_t i = 0; i < std::size(statusNames); ++i) {
    if (given == statusNames[i]) return static_cast<mp::SearchStatus>(i);
  }
  throw py::value_error("a pickled Cross's status must be " + oneOf(statusNames) + ", not " +
                        std::string(py::repr(name)));
}

// The warnings' names, in the order of their bits.
constexpr const char* warningNames[] = {"no_points", "points_outside_box", "no_inliers", "few_inliers",
                                        "not_proven"};
// Name i stands for the bit 1 << i, so five names end at 1 << 4 = 16, which is notProven. A
// warning added to the library after that one needs a name here and a new last bit in this check.
static_assert(1u << (std::size(warningNames) - 1) == mp::notProven, "a name for each warning");

// Tests the bits from the lowest up, so the names come in a fixed order: bits 6 (2 + 4) give
// ("points_outside_box", "no_inliers"). Bits past the table are passed over. The names gather in a
// list because a tuple has a fixed length, and leave as a tuple that the caller cannot alter.
py::tuple warningsOf(unsigned bits) {
  py::list names;
  for (std::size_t i = 0; i < std::size(warningNames); ++i) {
    if ((bits & (1u << i)) != 0) names.append(warningNames[i]);
  }
  return py::tuple(names);
}

// Takes the enum's value as an index into the library's list of names, so it relies on that list
// being in the order of SearchMethod. A value beyond the list gives the first name.
std::string methodName(mp::SearchMethod method) {
  const std::vector<std::string> names = mp::methodNames();
  const auto i = static_cast<std::size_t>(method);
  return i < names.size() ? names[i] : names[0];
}

// The library's lookup tells by its return value whether it knew the name. An unknown one raises
// ValueError here, so a damaged or foreign state does not load quietly as a swarm result.
mp::SearchMethod methodNamed(const py::handle& name) {
  mp::SearchMethod method = mp::SearchMethod::swarm;
  if (!mp::methodNamed(name.cast<std::string>(), &method)) {
    throw py::value_error("a pickled Cross's method is not one of the search's: " + std::string(py::repr(name)));
  }
  return method;
}

// The order is that of CentreBox's members, which resultOf relies on when it fills a box from the
// four items by position.
py::tuple boxOf(const mp::CentreBox& b) { return py::make_tuple(b.xMin, b.yMin, b.xMax, b.yMax); }

// Nested tuples rather than a numpy array, so that a pickled state and the record of to_dict hold
// plain Python values; json.dumps writes them as lists.
py::tuple covarianceRows(const FoundCross& c) {
  return py::make_tuple(py::make_tuple(c.covariance[0][0], c.covariance[0][1], c.covariance[0][2]),
                        py::make_tuple(c.covariance[1][0], c.covariance[1][1], c.covariance[1][2]),
                        py::make_tuple(c.covariance[2][0], c.covariance[2][1], c.covariance[2][2]));
}

// What pickling keeps, by name: the four numbers, the report, the settings
// and the refinement.
py::dict stateOf(const FoundCross& c) {
  // These keys are stored in pickles, and resultOf looks for the same ones. A key renamed on one
  // side only would not fail: the field would come back with its default, except for the first
  // four, which are required. Status and method go by name and so do not depend on the enums'
  // numbers, while the warnings go as raw bits and do depend on theirs.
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
  d["box"] = boxOf(c.box);
  d["radius"] = c.radius;
  d["inlier_distance"] = c.inlierDistance;
  d["method"] = methodName(c.method);
  d["min_inlier_share"] = c.minInlierShare;
  d["refined"] = c.refined;
  // Stored whether or not the cross was refined; without a refinement it is four zeros, and
  // refined tells the two cases apart.
  d["searched"] = fieldsOf(c.searched);
  d["sigma"] = c.sigma;
  d["x_error"] = c.xError;
  d["y_error"] = c.yError;
  d["angle_error"] = c.angleError;
  d["covariance"] = covarianceRows(c);
  return d;
}

// Every field by name, in plain Python values, for a record: the pickled
// state with the warnings named and told, the method's cross by name and
// the degrees.
py::dict recordOf(const FoundCross& c) {
  // stateOf makes a new dict on each call, so replacing entries here touches no pickled state. The
  // outcome is a record to read, not a state to load: its warnings are names, where resultOf
  // expects the number that holds the bits.
  py::dict d = stateOf(c);
  d["degrees"] = mp::angleInDegrees(c.angle);
  d["warnings"] = warningsOf(c.warnings);
  d["warnings_text"] = mp::warningsText(c, c.minInlierShare);
  // An unrefined cross holds zeros in searched, which would read as a real cross at the origin
  // with a perfect score of 0; None rules that out.
  if (c.refined) {
    py::dict searched;
    searched["x"] = c.searched.x;
    searched["y"] = c.searched.y;
    searched["angle"] = c.searched.angle;
    searched["fitness"] = c.searched.fitness;
    d["searched"] = searched;
  } else {
    d["searched"] = py::none();
  }
  return d;
}

// The type to convert to is deduced from the field, so a key and its field are all a caller names.
// An absent key leaves the field as it was; a key whose value does not convert throws.
template <typename T>
void take(const py::dict& d, const char* name, T* field) {
  if (d.contains(name)) *field = d[name].cast<T>();
}

// A cross from its pickled state: a dict by name (a field it lacks keeps
// its default, one it does not know is passed over), or the tuples that
// 1.0 (11 items) and 1.1 (15 items) stored, and the bare four numbers.
// What was pickled before results told how they ended ended at its time
// limit where it timed out, else as it was meant to.
FoundCross resultOf(const py::object& state) {
  if (py::isinstance<py::dict>(state)) {
    const auto d = py::reinterpret_borrow<py::dict>(state);
    // These four have no default that would make sense, so they are read directly and a state
    // without one of them raises KeyError. crossOf also sets the folded angle, which the next line
    // replaces only where the state holds its own.
    FoundCross c = crossOf(d["x"].cast<double>(), d["y"].cast<double>(), d["angle"].cast<double>(),
                           d["fitness"].cast<double>());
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
    // A stored status wins over timed_out. Without one, only timeLimit can be inferred; otherwise
    // the default, finished, stands.
    if (d.contains("status")) {
      c.status = statusNamed(d["status"]);
    } else if (c.timedOut) {
      c.status = mp::SearchStatus::timeLimit;
    }
    if (d.contains("box")) {
      // The conversion to an array of four takes a sequence of exactly four numbers, so a box of
      // another length fails here rather than being read in part.
      const auto b = d["box"].cast<std::array<double, 4>>();
      c.box = mp::CentreBox{b[0], b[1], b[2], b[3]};
    }
    take(d, "radius", &c.radius);
    take(d, "inlier_distance", &c.inlierDistance);
    if (d.contains("method")) c.method = methodNamed(d["method"]);
    take(d, "min_inlier_share", &c.minInlierShare);
    take(d, "refined", &c.refined);
    if (d.contains("searched")) {
      const auto s = d["searched"].cast<std::array<double, 4>>();
      c.searched = mp::Cross{s[0], s[1], s[2], s[3]};
    }
    take(d, "sigma", &c.sigma);
    take(d, "x_error", &c.xError);
    take(d, "y_error", &c.yError);
    take(d, "angle_error", &c.angleError);
    if (d.contains("covariance")) {
      // A C array cannot be the target of a cast, so the rows are converted to nested std::array
      // first, which also checks that the shape is 3 by 3, and then copied one by one.
      const auto rows = d["covariance"].cast<std::array<std::array<double, 3>, 3>>();
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) c.covariance[i][j] = rows[i][j];
      }
    }
    return c;
  }
  const auto t = state.cast<py::tuple>();
  // The size is the only mark of which layout a tuple has, so it is checked before any item is
  // read by position.
  if (t.size() != 4 && t.size() != 11 && t.size() != 15) {
    throw py::value_error("a pickled Cross holds 4, 11 or 15 items, not " + std::to_string(t.size()));
  }
  // The layouts extend one another: items 0 to 3 are the cross in all three, items 4 to 10 mean
  // the same in those of 11 and 15, and items 11 to 14 exist only in the longest. Their order is
  // fixed by pickles already stored; new fields belong in the dict form.
  FoundCross c = crossOf(t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(), t[3].cast<double>());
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
    // This layout has no status of its own, so it is inferred from timed_out as in the dict form.
    if (c.timedOut) c.status = mp::SearchStatus::timeLimit;
  }
  return c;
}

// Fills the cross an __init__ or __setstate__ is called on. Cross.__new__
// gives every cross a value, so that one never initialised still reads as
// a cross made of zeros; this fills that value in place.
void fill(py::detail::value_and_holder& v_h, const FoundCross& c) {
  // After newCrossOf the value is already there, and assigning into it keeps that allocation;
  // storing a new pointer over it would leak the old one. Only an instance that has no value yet
  // gets one allocated, which then belongs to the instance.
  if (v_h.value_ptr() == nullptr) {
    v_h.value_ptr() = new FoundCross(c);
  } else {
    *v_h.value_ptr<FoundCross>() = c;
  }
}

// Cross.__new__: pybind11's own leaves the value unallocated, and the
// first method called on it reads whatever memory it is then given.
PyObject* newCrossOf(PyTypeObject* type) {
  PyObject* self = py::detail::pybind11_object_new(type, nullptr, nullptr);
  if (self == nullptr) return nullptr;
  // The parentheses matter: they zero the four numbers that Cross leaves without initial values,
  // before the defaults of the other fields are applied. The nothrow form matters as well, since
  // Python's C code calls this through the type's slot and expects a null return with an error
  // set, not a C++ exception.
  auto* value = new (std::nothrow) FoundCross();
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
  const auto* cross = reinterpret_cast<PyTypeObject*>(py::type::of<FoundCross>().ptr());
  // The first test has to come first, as PyType_IsSubtype may only be given a type object. The
  // second keeps out types such as int, whose objects do not have the layout that newCrossOf
  // writes its value pointer into.
  if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                                   const_cast<PyTypeObject*>(cross))) {
    throw py::type_error("Cross.__new__(X): X must be Cross or a subclass of it, not " +
                         std::string(py::repr(cls)));
  }
  // newCrossOf returns a reference the caller owns, so it is taken over without counting it again.
  // A null return means a Python error is already set, and error_already_set carries that one on.
  auto self = py::reinterpret_steal<py::object>(newCrossOf(reinterpret_cast<PyTypeObject*>(cls.ptr())));
  if (!self) throw py::error_already_set();
  return self;
}

// A length of the arms: positive and finite, and a number, not a bool.
double armLength(const py::handle& radius) {
  // A bool is an int in Python, so True would otherwise pass as a length of 1. Complex numbers are
  // refused by name because PyNumber_Check accepts them. Testing here gives a TypeError that names
  // the argument before the cast is tried.
  if (PyBool_Check(radius.ptr()) || !PyNumber_Check(radius.ptr()) || PyComplex_Check(radius.ptr())) {
    throw py::type_error("radius must be a real number, not " + std::string(py::str(py::type::of(radius).attr("__name__"))));
  }
  const double r = radius.cast<double>();
  // Written as a negated comparison so that NaN, for which r > 0.0 is false, is refused along with
  // zero and negative lengths; infinity passes that test and is caught by the second.
  if (!(r > 0.0) || !std::isfinite(r)) {
    throw py::value_error("radius must be a positive finite number, not " + std::string(py::repr(py::float_(r))));
  }
  return r;
}

}  // namespace

void defineCross(py::module_& m) {
  py::class_<FoundCross> cross(m, "Cross", R"(A cross: two perpendicular straight lines through a centre.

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
cross._asdict()). A cross that a search returns also tells how far to trust
it (inliers, warnings, status), what it was found with (box, radius,
inlier_distance, method, seed), and with refine=True its refinement
(refined, searched, sigma, the standard errors and covariance); to_dict()
gives every field. A cross made by hand has the default settings.)");
  // Pickle stores a class by its module and name, so pickles refer to morvanta_pso.Cross, and the
  // class has to be reachable there for them to load.
  cross.attr("__module__") = "morvanta_pso";
  // The order is that of fieldsOf, which unpacking and indexing use, and of the arguments of
  // __init__; the three have to agree for Cross(*cross) to give an equal cross.
  cross.attr("_fields") = py::make_tuple("x", "y", "angle", "fitness");
  cross
      .def_static("__new__", &newCross)
      .def(
          "__init__",
          [](py::detail::value_and_holder& v_h, double x, double y, double angle, double fitness) {
            // Marked as a new-style constructor, this receives the instance's value slot instead
            // of a finished cross, which lets fill write into the value that __new__ made.
            fill(v_h, crossOf(x, y, angle, fitness));
          },
          py::detail::is_new_style_constructor(), py::arg("x"), py::arg("y"), py::arg("angle"),
          py::arg("fitness"))
      .def_property_readonly("x", [](const FoundCross& c) { return c.x; }, "The centre's x.")
      .def_property_readonly("y", [](const FoundCross& c) { return c.y; }, "The centre's y.")
      .def_property_readonly("angle", [](const FoundCross& c) { return c.angle; },
                             "The first line's angle in radians.")
      .def_property_readonly("fitness", [](const FoundCross& c) { return c.fitness; },
                             "The score: 0 is perfect, greater is better.")
      .def_property_readonly("degrees", [](const FoundCross& c) { return mp::angleInDegrees(c.angle); },
                             "The first line's angle in degrees, as the program's summary line shows it.")
      .def_readonly("canonical_angle", &FoundCross::canonicalAngle,
                    "The first line's angle folded into [-pi/4, pi/4): the same cross.")
      .def_property_readonly("canonical_degrees",
                             [](const FoundCross& c) { return mp::angleInDegrees(c.canonicalAngle); },
                             "canonical_angle in degrees, in [-45, 45).")
      .def_readonly("inliers", &FoundCross::inliers,
                    "The points within reach of a line, as the score counts them (0 for a cross made by hand).")
      .def_readonly("evaluations", &FoundCross::evaluations,
                    "The candidate crosses the search scored (0 for a cross made by hand).")
      .def_readonly("seed", &FoundCross::seed,
                    "The seed of the search that found it: with restarts, the first to reach its fitness.")
      .def_readonly("upper_bound", &FoundCross::upperBound,
                    "method=\"certified\": no cross in the box scores above it.")
      .def_readonly("cells", &FoundCross::cells, "method=\"certified\": the cells split.")
      .def_readonly("point_visits", &FoundCross::pointVisits,
                    "method=\"certified\": the visits of points to cells.")
      .def_readonly("timed_out", &FoundCross::timedOut,
                    "method=\"certified\": whether the time limit ended it before its gap.")
      .def_property_readonly("status", [](const FoundCross& c) { return statusName(c.status); },
                             "How the search ended: \"finished\" (it spent its iterations; a cross made "
                             "by hand too), \"proven\" (method=\"certified\": within its gap of the "
                             "bound), \"time_limit\" or \"memory_limit\" (certified: stopped there "
                             "before its gap, and warns), \"resolution_limit\" (certified: short of its "
                             "gap where the cells left were too small to halve).")
      .def_property_readonly("warnings", [](const FoundCross& c) { return warningsOf(c.warnings); },
                             "Why the cross cannot be trusted, by name: \"no_points\", "
                             "\"points_outside_box\", \"no_inliers\", \"few_inliers\", \"not_proven\"; "
                             "() where nothing is amiss.")
      .def_property_readonly("warnings_text",
                             [](const FoundCross& c) { return mp::warningsText(c, c.minInlierShare); },
                             "The warnings in one line, as the CrossWarning tells them; \"\" where none.")
      .def_property_readonly("box", [](const FoundCross& c) { return boxOf(c.box); },
                             "The centres searched, (xmin, ymin, xmax, ymax): with box=\"auto\" the "
                             "points' own box.")
      .def_readonly("radius", &FoundCross::radius,
                    "The radius it was found with (estimated, with radius=\"auto\").")
      .def_readonly("inlier_distance", &FoundCross::inlierDistance,
                    "The inlier distance it was found with (estimated, with inlier_distance=\"auto\").")
      .def_property_readonly("method", [](const FoundCross& c) { return methodName(c.method); },
                             "The method that found it: \"swarm\", \"robust\" or \"certified\".")
      .def_readonly("min_inlier_share", &FoundCross::minInlierShare,
                    "The least share of inliers below which it warns few_inliers.")
      .def_readonly("refined", &FoundCross::refined,
                    "Whether refine=True fitted it again to its inliers (False where they were too few).")
      .def_property_readonly(
          "searched",
          [](const FoundCross& c) -> py::object {
            // Asks refined rather than looking at the numbers, since an unrefined result holds a
            // searched cross of zeros. Each read makes a new Python object, so two reads compare
            // equal but are not the same object.
            if (!c.refined) return py::none();
            return py::cast(searchedOf(c));
          },
          "The method's cross before the refinement, with the same settings; None where not refined.")
      .def_readonly("sigma", &FoundCross::sigma,
                    "refine=True: the residuals' standard deviation, estimated from them.")
      .def_readonly("x_error", &FoundCross::xError, "refine=True: the standard error of x.")
      .def_readonly("y_error", &FoundCross::yError, "refine=True: the standard error of y.")
      .def_readonly("angle_error", &FoundCross::angleError, "refine=True: the standard error of the angle.")
      .def_property_readonly(
          "covariance",
          [](const FoundCross& c) {
            // The numbers are copied into an array of its own, so writing to it does not change
            // the cross. The unchecked access does no bounds checks for each element, so the loops
            // must match the shape given here; the same holds for the array in arms.
            py::array_t<double> rows({py::ssize_t{3}, py::ssize_t{3}});
            auto out = rows.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < 3; ++i) {
              for (py::ssize_t j = 0; j < 3; ++j) out(i, j) = c.covariance[i][j];
            }
            return rows;
          },
          "refine=True: the covariance of x, y and the angle, a new 3x3 numpy array (zeros where not "
          "refined).")
      .def_readonly("_points", &FoundCross::points)
      .def_readonly("_points_outside_box", &FoundCross::pointsOutsideBox)
      .def_readonly("_warnings", &FoundCross::warnings)
      .def("_warnings_text", [](const FoundCross& c, double share) { return mp::warningsText(c, share); })
      .def(
          "arms",
          [](const FoundCross& c, const py::object& radius) {
            // A radius given by the caller goes through armLength, and None takes the one stored
            // in the cross. Passing the length explicitly selects the library's general overload
            // for a Cross.
            const auto points = mp::armPoints(c, radius.is_none() ? c.radius : armLength(radius));
            py::array_t<double> arms({py::ssize_t{5}, py::ssize_t{2}});
            auto out = arms.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < 5; ++i) {
              out(i, 0) = points[i].x;
              out(i, 1) = points[i].y;
            }
            return arms;
          },
          py::arg("radius") = py::none(),
          R"(arms(radius=None) -> numpy.ndarray of shape (5, 2)

The points the program writes for the cross: one end of the first arm, the
centre, the other end, then the two ends of the second arm. Each arm reaches
`radius` from the centre, a positive finite length; None takes the radius
the cross was found with (20 for one made by hand).)")
      .def("_asdict", [](const FoundCross& c) {
        py::dict d;
        d["x"] = c.x;
        d["y"] = c.y;
        d["angle"] = c.angle;
        d["fitness"] = c.fitness;
        return d;
      }, "The four numbers by name, as a dict.")
      .def("to_dict", &recordOf,
           R"(to_dict() -> dict

Every field by name in plain Python values (json.dumps takes them): the four
numbers and degrees, the report (canonical_angle, inliers, points,
points_outside_box, warnings as names and warnings_text, status, seed,
evaluations, upper_bound, cells, point_visits, timed_out), the settings
(box, radius, inlier_distance, method, min_inlier_share) and the refinement
(refined, searched as a dict of four or None, sigma, x_error, y_error,
angle_error, covariance as three rows).)")
      .def("__iter__", [](const FoundCross& c) { return py::iter(fieldsOf(c)); })
      .def("__len__", [](const FoundCross&) { return 4; })
      .def("__getitem__", [](const FoundCross& c, const py::object& i) {
        // Indexing is left to a Python tuple, which brings negative indices, slices and IndexError
        // with it: cross[-1] is the fitness and cross[:2] is (x, y).
        const py::tuple fields = fieldsOf(c);
        // Converting to an object does the lookup at once; the bare expression is a lazy accessor
        // that refers to fields, which ends with this call.
        return py::object(fields[i]);
      })
      .def("__repr__", &reprOf)
      .def("__eq__", [](const FoundCross& a, const FoundCross& b) {
        // Only the four numbers count, so a cross from a search equals one made by hand from the
        // same numbers, whatever their reports say. __hash__ below uses the same four, which keeps
        // equal crosses at equal hashes; a field added to one must not be missed in the other. As
        // an operator it returns NotImplemented for other types, so comparing with a plain tuple
        // gives False rather than a TypeError.
        return a.x == b.x && a.y == b.y && a.angle == b.angle && a.fitness == b.fitness;
      }, py::is_operator())
      .def("__hash__", [](const FoundCross& c) { return py::hash(fieldsOf(c)); })
      .def("__getstate__", &stateOf)
      .def(
          "__setstate__",
          [](py::detail::value_and_holder& v_h, const py::object& state) { fill(v_h, resultOf(state)); },
          py::detail::is_new_style_constructor())
      // The way protocol 2 pickles, on every protocol: 0 and 1 would
      // otherwise make the cross by object.__new__, which pybind11 cannot
      // take.
      .def("__reduce__", [](const py::object& self) {
        // Loading calls cls.__new__(cls), which reaches newCrossOf and gives a cross of zeros, and
        // then __setstate__ with the dict; __init__ is not run. Taking the type from self makes a
        // pickled subclass load as that subclass.
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), stateOf(self.cast<const FoundCross&>()));
      });

  // Setting __new__ made the slot call it through Python; the slot itself
  // makes the cross the same way, without that round trip.
  reinterpret_cast<PyTypeObject*>(cross.ptr())->tp_new = &newCrossSlot;
  // Python caches attribute lookups by type and does not notice a slot written directly, so it has
  // to be told after the write. Both steps come after the definitions above, because setting
  // __new__ there would replace the slot again.
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cross.ptr()));
}

}  // namespace morvanta_python
