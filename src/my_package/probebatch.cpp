// Retrivelistattributes: placeholder until the module's operations are built.
#include "mpcore.hpp"

namespace py = pybind11;

PYBIND11_MODULE(probebatch, m) {
  mp::bind_class(m, "my_package.probe", "AttributeRetriever");
  mp::bind_class(m, "my_package.registry", "databasereaders");
  mp::new_class(m, "Retrivelistattributes");
}
