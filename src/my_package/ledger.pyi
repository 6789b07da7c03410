from collections.abc import Mapping, Sequence
from typing import Any

from my_package.sqllink import DBconnection

class updatinglogs:
    """This is a class for updating logs in database"""

    a: DBconnection
    con: Any
    caught_errors: list[dict[str, object]]
    fnt_attributes_master: dict[object, object]
    sourceName: str
    dest_dl_layer: str
    FNT_ID: int | str
    job_run_id: str
    HierarchyFlag: str
    FileTemplate: str
    def __init__(
        self,
        dbcon: DBconnection,
        sourceName: str,
        dest_dl_layer: str,
        FNT_ID: int | str,
        job_run_id: str,
        HierarchyFlag: str,
        FileTemplate: str,
        spark1: Any,
    ) -> None:
        """Makes the writer of the registration, attribute, validation and pickup logs.

        Each operation sends one stored-procedure call over the object's own
        connection, opened here. Values between the call's quotes are escaped
        literals, the JSON texts included, so a file called it's.csv is
        registered, and read back, like any other. Two writes let the run go on
        when they fail (registration and the validation log): the failure is
        printed and kept in `caught_errors`, so the run can say at its end what
        failed.

        Attributes:
            a: the connection provider.
            con: the JDBC connection the object's statements use.
            caught_errors: failure records ("step", "item", "message") of the
                writes that failed and were gone on without.
            fnt_attributes_master: an empty dict (part of the log context; unused).
            sourceName, dest_dl_layer, FNT_ID, job_run_id, HierarchyFlag,
            FileTemplate: as given to the constructor.

        Args:
            dbcon: the connection provider (DBconnection); kept as `a`.
            sourceName: the source system's name.
            dest_dl_layer: the destination layer ("Bronze").
            FNT_ID: the template's number.
            job_run_id: the run's job identifier.
            HierarchyFlag: the run's hierarchy flag.
            FileTemplate: the template's file-name prefix.
            spark1: the Spark session (not used).

        Raises:
            Exception: the connection could not be opened, with its own error.
        """
    def fn_log_List_of_Files(self, Json_file_list: Sequence[Mapping[str, object]]) -> list[dict[str, object]] | None:
        """Registers the discovered files and returns them with their identifiers.

        Calls sp_insert_T_file_info with the files' JSON, FNT_ID and job_run_id. A
        failure is printed and kept in `caught_errors`.

        Args:
            Json_file_list: the file records of discovery ("CreatedTime",
                "FileName", "FilePath"), sent as JSON.

        Returns:
            One file-list entry per registered file: "FileName", "FK_FNT_Id"
            (int), "PK_file_id" (int, the file's log identifier) and "FilePath";
            or None when the registration failed.
        """
    def fn_log_attribute_values(self, jsonip: str) -> None:
        """Logs the attribute values of a batch.

        Calls sp_insert_T_file_attribute_details_new with the JSON text.

        Args:
            jsonip: the JSON text of the batch's attribute rows (one inner list per
                file).

        Returns:
            None.

        Raises:
            Exception: the call fails, with the database's error.
        """
    def fn_update_attribute_validation(self, jsonip: str) -> None:
        """Logs the validation results of a batch.

        Calls sp_update_file_attribute_validation_new with the JSON text and prints
        the execute flag. A failure is printed and kept in `caught_errors`.

        Args:
            jsonip: the JSON text of the batch's detail records (one inner list per
                file).

        Returns:
            None.
        """
    def fn_update_filepickup_ts(self, end_date: str, FNT_ID: int | str) -> None:
        """Sets the template's last pickup time.

        Calls sp_insert_filepickupts with the object's job_run_id and the given end
        date and template.

        Args:
            end_date: the new last pickup time, "%Y-%m-%d %H:00:00" of the run.
            FNT_ID: the template's number (this argument, not the object's).

        Returns:
            None.

        Raises:
            Exception: the call fails, with the database's error.
        """
