// Retrivelistattributes: the attribute rows of every file of a batch.
//
// The template's attribute mappings are read from the metadata database once
// per template and kept for the life of the object (a failed read is kept as
// None, so it is not repeated); each file gets a fresh AttributeRetriever.
// Both collaborator classes are looked up through this module at call time,
// so a test can substitute them.
#include "binding.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "pyclass.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kModule = "my_package.probebatch";

void init(py::object self, py::object provider, py::object FNT_ID, py::object job_run_id) {
  self.attr(mp::name<"job_run_id">()) = job_run_id;
  self.attr(mp::name<"fnt_attributes_master">()) = py::dict();
  self.attr(mp::name<"FNT_ID">()) = FNT_ID;
  self.attr(mp::name<"a">()) = provider;
  self.attr(mp::name<"dbread">()) =
      mp::bound(kModule, "databasereaders")(provider, FNT_ID, job_run_id);
}

// The mapping records of a template, read on its first file only. The key is
// the entry's own template identifier, compared with dict equality.
py::object cached_attributes(py::handle self, py::handle fnt_id) {
  py::object cache = self.attr(mp::name<"fnt_attributes_master">());
  if (!cache.contains(fnt_id))
    cache[fnt_id] =
        self.attr(mp::name<"dbread">()).attr(mp::name<"fn_get_list_of_attributes">())(fnt_id);
  return cache[fnt_id];
}

py::object fn_file_process_slave_get_attributes(py::object self, py::object file) {
  py::object fnt_id = file[mp::name<"FK_FNT_Id">()];
  py::object file_id = file[mp::name<"PK_file_id">()];
  py::object file_path = file[mp::name<"FilePath">()];
  py::object attributes = cached_attributes(self, fnt_id);
  return self.attr(mp::name<"fn_retrieve_individual_files_Attributes">())(fnt_id, file_id,
                                                                          file_path, attributes);
}

py::object fn_retrieve_individual_files_Attributes(py::object, py::object fnt_id,
                                                   py::object file_id, py::object file_path,
                                                   py::object attributes) {
  mp::print("inside fn", file_path, file_id, fnt_id);
  mp::print("attributes are", attributes);
  // A mapping read that failed was printed and gave None; say so here rather
  // than fail on None inside the retriever.
  if (attributes.is_none())
    mp::raise_lookup_error("the attribute mappings of template " + mp::text_of(fnt_id) +
                           " could not be read (the error is printed above), so the attributes "
                           "of " +
                           mp::text_of(file_path) + " cannot be extracted");
  py::object retriever = mp::bound(kModule, "AttributeRetriever")(file_path, attributes);
  py::object values = retriever.attr(mp::name<"fn_getattributes">())();
  mp::print("values are", values);
  return values;
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = R"doc(The attribute rows of every file of a batch.

The attribute mappings of a template are read from the metadata database on
its first file only and kept for the life of the object (a failed read is
kept as None, so it is not repeated); each file gets a fresh
AttributeRetriever. Both collaborator classes (AttributeRetriever,
databasereaders) are looked up on this module at call time, so a test can
replace them.

Attributes:
    a: the connection provider.
    dbread: the metadata reader that reads the mappings.
    fnt_attributes_master: the mappings read so far, by template number.
    FNT_ID, job_run_id: as given to the constructor.)doc";

constexpr const char *kInitDoc = R"doc(Makes the batch's metadata reader; nothing is read yet.

Args:
    dbcon: the connection provider (DBconnection); kept as `a`.
    FNT_ID: the template's number.
    job_run_id: the run's job identifier.

Raises:
    Exception: the reader's connection could not be opened, with its own
        error.)doc";

constexpr const char *kSlaveGetAttributesDoc = R"doc(The attribute rows of one registered file.

Reads (once per template) the mappings of the file's "FK_FNT_Id" and hands
them to fn_retrieve_individual_files_Attributes.

Args:
    file: the file-list entry ("FK_FNT_Id", "PK_file_id", "FilePath").

Returns:
    The file's attribute rows (see AttributeRetriever.fn_getattributes).

Raises:
    KeyError: the entry lacks one of those keys.
    TypeError: its "FK_FNT_Id" is not an int.
    LookupError: the template's mappings could not be read.
    Exception: what the attribute operations raise.)doc";

constexpr const char *kIndividualAttributesDoc =
    R"doc(The attribute rows of one file, given its mappings.

Prints the file, the mappings and the values.

Args:
    fnt_id: the file's template number (for messages).
    file_id: the file's log identifier (for messages).
    file_path: the file's stored path.
    attributes: the template's attribute mapping records, or None when they
        could not be read.

Returns:
    The file's attribute rows (see AttributeRetriever.fn_getattributes).

Raises:
    LookupError: attributes is None: the mappings could not be read.
    Exception: what the attribute operations raise, with the attribute
        noted as `failed_attribute` on the error.)doc";

PYBIND11_MODULE(probebatch, m) {
  m.doc() = "Attribute extraction of the files of a batch.";
  mp::bind_class(m, "my_package.probe", "AttributeRetriever");
  mp::bind_class(m, "my_package.registry", "databasereaders");
  py::object cls = mp::new_class(m, "Retrivelistattributes", kClassDoc);
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbcon"), py::arg("FNT_ID"),
                 py::arg("job_run_id"));
  mp::def_method(cls, "fn_file_process_slave_get_attributes", &fn_file_process_slave_get_attributes,
                 py::doc(kSlaveGetAttributesDoc), py::arg("file"));
  mp::def_method(cls, "fn_retrieve_individual_files_Attributes",
                 &fn_retrieve_individual_files_Attributes, py::doc(kIndividualAttributesDoc),
                 py::arg("fnt_id"), py::arg("file_id"), py::arg("file_path"),
                 py::arg("attributes"));
}
