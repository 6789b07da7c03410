// DBconnection: JDBC connections to the metadata database, authenticated with
// an Azure AD access token obtained by the client-credentials flow.
//
// The login endpoint base, the SQL scope and the confidential-client factory
// are class attributes read each time a connection is made, so a deployment
// in another cloud (or the local workspace with its own token issuer) changes
// them from Python without rebuilding. So are the attempts and pauses with
// which opening a connection and reading are tried again after a transient
// database error (src/core/jdbc).
//
// JDBC is reached through the Spark session's JVM gateway, which only a
// cluster in dedicated (single user) access mode offers to Python.
#include "jdbc.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "pyclass.hpp"
#include "text.hpp"

#include <stdexcept>
#include <string>

namespace py = pybind11;
using namespace py::literals;

namespace {

constexpr const char *kTenantKey = "ZUMA-SPN-TenantId";
constexpr const char *kClientIdKey = "ZUMA-SPN-ClientId";
constexpr const char *kClientSecretKey = "ZUMA-SPN-ClientSecret";
constexpr const char *kDefaultLoginBase = "https://login.microsoftonline.com/";
constexpr const char *kDefaultSqlScope = "https://database.windows.net/.default";

constexpr const char *kNeedsDedicatedAccessMode =
    "The run needs a cluster in dedicated (single user) access mode: it opens JDBC connections "
    "to the metadata database through the Spark session's JVM gateway, which a cluster in "
    "standard (shared) access mode does not give to Python.";

void init(py::object self, py::object database, py::object server, py::object spark1) {
  self.attr("database") = database;
  self.attr("server") = server;
  self.attr("spark") = spark1;
}

// A connection setting, read from the class at each connection. (Read through
// the class, a plain function set as the factory stays a plain function
// instead of becoming a bound method.)
py::object setting(py::handle self, const char *name) {
  return self.attr("__class__").attr(name);
}

// The configured factory, or MSAL's ConfidentialClientApplication when none is set.
py::object client_factory(py::handle self) {
  py::object factory = setting(self, "client_factory");
  if (!factory.is_none())
    return factory;
  return py::module_::import("msal").attr("ConfidentialClientApplication");
}

// The "access_token" of a token response; a response without one (a refused
// client, a wrong secret) ends the call with the issuer's own explanation.
py::object access_token_of(py::handle response, const std::string &authority) {
  py::object token = response.attr("get")("access_token");
  if (!token.is_none())
    return token;
  std::string reason = mp::text_of(response.attr("get")("error", "no token"));
  py::object description = response.attr("get")("error_description");
  if (!description.is_none())
    reason += ": " + mp::text_of(description);
  throw py::key_error("access_token: no access token was issued for the metadata database by " +
                      authority + " (" + reason + ")");
}

// On standard (shared) access mode the session runs on Spark Connect and has
// no SparkContext (`_sc`) at all; checked before any secret or token is asked for.
void require_jvm_gateway(py::handle spark) {
  py::object context = py::getattr(spark, "_sc", py::none());
  if (context.is_none() || py::getattr(context, "_gateway", py::none()).is_none())
    throw std::runtime_error(std::string("DBconnection cannot connect to the metadata database: "
                                         "this Spark session has no JVM gateway (spark._sc). ") +
                             kNeedsDedicatedAccessMode);
}

// Older standard access mode clusters keep a gateway but refuse the JDBC
// classes through it (a Py4JSecurityException naming the method).
[[noreturn]] void explain_refused_gateway(py::error_already_set &e) {
  if (e.matches(PyExc_Exception) &&
      mp::text_of(e.value()).find("Py4JSecurityException") != std::string::npos) {
    py::raise_from(e, PyExc_RuntimeError,
                   (std::string("DBconnection cannot connect to the metadata database: the Spark "
                                "JVM gateway refused the JDBC classes. ") +
                    kNeedsDedicatedAccessMode)
                       .c_str());
    throw py::error_already_set();
  }
  // cppcheck-suppress rethrowNoCurrentException ; called from a catch block only
  throw;
}

py::object jdbc_connection(py::handle spark, const std::string &url, py::handle access_token) {
  try {
    py::object jvm = spark.attr("_sc").attr("_gateway").attr("jvm");
    py::object properties = jvm.attr("java").attr("util").attr("Properties")();
    properties.attr("setProperty")("accessToken", access_token);
    py::object driver_manager = jvm.attr("java").attr("sql").attr("DriverManager");
    return driver_manager.attr("getConnection")(mp::pystr(url), properties);
  } catch (py::error_already_set &e) {
    explain_refused_gateway(e);
  }
}

py::object fn_get_connection(py::object self) {
  require_jvm_gateway(self.attr("spark"));
  py::object dbutils = self.attr("get_dbutils")();
  py::object tenant_id = mp::read_secret(dbutils, kTenantKey);
  py::object sp_client_id = mp::read_secret(dbutils, kClientIdKey);
  py::object sp_client_secret = mp::read_secret(dbutils, kClientSecretKey);

  std::string url = "jdbc:sqlserver://" + mp::text_of(self.attr("server")) +
                    ";databaseName=" + mp::text_of(self.attr("database"));
  std::string authority =
      mp::text_of(setting(self, "login_endpoint_base")) + mp::text_of(tenant_id);

  py::object app = client_factory(self)(sp_client_id, sp_client_secret, mp::pystr(authority));
  py::list scopes;
  scopes.append(setting(self, "sql_scope"));
  py::object token_response = app.attr("acquire_token_for_client")("scopes"_a = scopes);
  py::object access_token = access_token_of(token_response, authority);

  py::object connection = jdbc_connection(self.attr("spark"), url, access_token);
  mp::print(connection);
  return connection;
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = R"doc(The connection provider of the metadata database.

It holds no connection: every object that talks to the metadata database
calls fn_get_connection once in its own constructor and keeps the JDBC
connection it gets. Each call reads the service principal's secrets, asks
the login endpoint for a fresh Azure AD token (client-credentials flow) and
opens a fresh connection through the Spark session's JVM gateway.

Settings (class attributes, read from the class at each connection, so a
deployment in another cloud, or a local workspace with its own token issuer,
sets them from Python without rebuilding; a value set on an instance is not
read):
    login_endpoint_base: the start of the token authority; the tenant id is
        appended to it. Default "https://login.microsoftonline.com/".
    sql_scope: the scope the token is asked for. Default
        "https://database.windows.net/.default".
    client_factory: what makes the confidential client, called with the
        client id, the client secret and the authority; the client must
        offer acquire_token_for_client(scopes=[...]). Default None: MSAL's
        msal.ConfidentialClientApplication.
    retry_attempts: how many times opening a connection (token included)
        and a read are tried when the database answers with a transient
        error (failover, throttling). Default 5.
    retry_base_delay: the first pause between tries, in seconds; it doubles
        with each try, with jitter. Default 5.
    retry_max_delay: the longest pause, in seconds. Default 60.

The secrets come from the scope "kelvo-prd-scope": "ZUMA-SPN-TenantId",
"ZUMA-SPN-ClientId" and "ZUMA-SPN-ClientSecret". None of them is printed.

Attributes:
    database: the database name.
    server: the SQL server name.
    spark: the Spark session.)doc";

constexpr const char *kInitDoc = R"doc(Keeps where the metadata database is; opens nothing.

Args:
    database: the database name (the secret "ZUMA-SQLDB-DBName").
    server: the SQL server's host name (the secret "ZUMA-SQLDB-ServerName").
    spark1: the Spark session whose JVM gateway opens the connections; kept
        as `spark`.)doc";

constexpr const char *kGetConnectionDoc =
    R"doc(Opens a new JDBC connection to the metadata database with a fresh token.

Reads the tenant id, client id and client secret from the secret scope,
makes the client with client_factory for the authority login_endpoint_base
+ tenant id, acquires a token for sql_scope, and opens
"jdbc:sqlserver://<server>;databaseName=<database>" through
java.sql.DriverManager with the token as the property "accessToken". Prints
the connection. A transient database error is tried again (retry_attempts,
with back-off); the caller closes the connection when it is done with it.

Returns:
    The open JDBC connection (a java.sql.Connection through the gateway).

Raises:
    RuntimeError: the Spark session has no JVM gateway (standard access
        mode); the run needs a dedicated (single user) access mode cluster.
    KeyError: no access token was issued; the message names the authority
        and the issuer's error and description.
    Exception: a secret that cannot be read, a client or driver failure,
        with its own error.)doc";

PYBIND11_MODULE(sqllink, m) {
  m.doc() = "Connections to the metadata database.";
  py::object cls = mp::new_class(m, "DBconnection", kClassDoc);
  cls.attr("login_endpoint_base") = kDefaultLoginBase;
  cls.attr("sql_scope") = kDefaultSqlScope;
  cls.attr("client_factory") = py::none();
  cls.attr("retry_attempts") = mp::kDefaultRetryAttempts;
  cls.attr("retry_base_delay") = mp::kDefaultRetryBaseDelay;
  cls.attr("retry_max_delay") = mp::kDefaultRetryMaxDelay;
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("database"), py::arg("server"),
                 py::arg("spark1"));
  mp::def_get_dbutils(cls, "the secrets are read with");
  mp::def_method(cls, "fn_get_connection", &fn_get_connection, py::doc(kGetConnectionDoc));
}
