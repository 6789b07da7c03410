from typing import Any

class getworkspace:
    """The Spark session of a run with its workspace services (dbutils).

    A run makes it on its Spark session and takes `dbutils` from it to read the
    secret scope and to move files.

    Attributes:
        spark: the Spark session.
        dbutils: the workspace services, chosen once by get_db_utils when the
            object is made.
    """

    spark: Any
    dbutils: Any
    def __init__(self, spark: Any) -> None:
        """Keeps the session and picks its workspace services.

        Args:
            spark: the Spark session of the run.

        Raises:
            Exception: as get_db_utils, when no workspace services can be had.
        """
    def get_db_utils(self) -> Any:
        """The workspace services of the session.

        Under Databricks Connect (the session's configuration
        "spark.databricks.service.client.enabled" is "true") they are a new
        pyspark.dbutils.DBUtils on the session; otherwise the "dbutils" of the
        running notebook shell.

        Returns:
            The dbutils object.

        Raises:
            ImportError: the module that provides them cannot be imported.
            ValueError: no notebook shell is running.
            KeyError: the notebook shell has no "dbutils".
        """
