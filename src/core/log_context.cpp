/*
 * Stores a logging object's run context as plain attributes and gives the object a new database
 * connection of its own, taken from the provider.
 */
#include "log_context.hpp"

#include "jdbc.hpp"

namespace mp {

void store_log_context(py::handle self, py::handle provider, py::handle sourceName,
                       py::handle dest_dl_layer, py::handle FNT_ID, py::handle job_run_id,
                       py::handle HierarchyFlag, py::handle FileTemplate) {
  self.attr("sourceName") = sourceName;
  self.attr("fnt_attributes_master") = py::dict();
  self.attr("dest_dl_layer") = dest_dl_layer;
  self.attr("FNT_ID") = FNT_ID;
  self.attr("job_run_id") = job_run_id;
  self.attr("HierarchyFlag") = HierarchyFlag;
  self.attr("FileTemplate") = FileTemplate;
  // The provider is kept as `a` so that `con` can hold a real connection, which connection closing
  // then closes.
  self.attr("a") = provider;
  // The connection is opened last; if opening fails, the other attributes are already set but
  // `con` is not.
  self.attr("con") = open_connection(provider);
}

} // namespace mp
