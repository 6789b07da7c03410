from collections.abc import Mapping, Sequence
from typing import Any

from my_package.sqllink import DBconnection

class commonlogs:
    """The per-file delta log and the alerts of a run.

    Each operation sends one stored-procedure call over the object's own
    connection (opened when the object is made), prints the execute flag and
    closes the statement. Values between the call's quotes are escaped
    literals, so a file name with an apostrophe is logged like any other and can
    never change the call; None is sent as the text None. The files go as one
    JSON text. The tracking id of an update is job_id, "-" and FNT_ID.

    Attributes:
        a: the connection provider.
        con: the JDBC connection the object's statements use.
        key: the log key sent with every delta-log call ("IntakeRun").
        fnt_attributes_master: an empty dict (part of the log context; unused).
        sourceName, dest_dl_layer, FNT_ID, job_run_id, HierarchyFlag,
        FileTemplate: as given to the constructor.
    """

    a: DBconnection
    con: Any
    key: str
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
        key: str,
        FNT_ID: int | str,
        job_run_id: str,
        HierarchyFlag: str,
        FileTemplate: str,
        spark1: Any,
    ) -> None:
        """Keeps the run's log context and opens the object's connection.

        Args:
            dbcon: the connection provider (DBconnection); kept as `a`.
            sourceName: the source system's name.
            dest_dl_layer: the destination layer ("Bronze").
            key: the log key sent with every delta-log call.
            FNT_ID: the template's number.
            job_run_id: the run's job identifier.
            HierarchyFlag: the run's hierarchy flag.
            FileTemplate: the template's file-name prefix.
            spark1: the Spark session (not used).

        Raises:
            Exception: the connection could not be opened, with its own error.
        """
    def fn_insert_delta_logs(
        self,
        file: Sequence[Mapping[str, object]],
        job_id: str,
        pipeline_run_id: str,
        from_dl_layer: str,
        ref_tracking_ids: str | None = None,
    ) -> None:
        """Inserts the files of a batch into the delta log.

        Calls sp_insert_T_file_deltas_new with the files' JSON, the run ids, the
        source layer, the key and the reference tracking ids.

        Args:
            file: the files (file-list entries), sent as JSON.
            job_id: the run's job identifier.
            pipeline_run_id: the run's pipeline identifier.
            from_dl_layer: the layer the files come from.
            ref_tracking_ids: reference tracking ids, or None.

        Returns:
            None.

        Raises:
            Exception: the call fails, with the database's error.
        """
    def fn_update_delta_logs_new(
        self,
        file: Sequence[Mapping[str, object]],
        job_id: str,
        to_dl_layer: str | None,
        to_dl_layer_path: str | None,
        validation_status: str | None = None,
        copy_activity_status: str | None = None,
        validation_result: bool | int | float | str | None = None,
        ref_tracking_ids: str | None = None,
    ) -> None:
        """Records the validation of a batch in the delta log.

        Calls sp_update_log_T_file_deltas_dqf_validation with the tracking id, the
        files' JSON and the given values; prints "error-----" and the execute flag.

        Args:
            file: the files, sent as JSON.
            job_id: the run's job identifier (text).
            to_dl_layer: the destination layer, or None.
            to_dl_layer_path: the destination folder, or None.
            validation_status: the validation status, such as "completed".
            copy_activity_status: the copy status, or None.
            validation_result: sent without quotes when None, a bool or a number,
                as a quoted literal otherwise.
            ref_tracking_ids: reference tracking ids, or None.

        Returns:
            None.

        Raises:
            TypeError: job_id is not text.
            Exception: the call fails, with the database's error.
        """
    def fn_update_delta_logs_newcopy(
        self,
        file: Sequence[Mapping[str, object]],
        job_id: str,
        to_dl_layer: str,
        validation_status: str | None = None,
        copy_activity_status: str | None = None,
        ref_tracking_ids: bool | int | float | str | None = None,
    ) -> None:
        """Records the copy of a batch in the delta log.

        Calls sp_update_log_T_file_deltas_intake with the tracking id, the files'
        JSON and the given values; the reference tracking ids come last, without
        quotes when None, a bool or a number.

        Args:
            file: the files (routing records), sent as JSON.
            job_id: the run's job identifier (text).
            to_dl_layer: the destination layer.
            validation_status: the validation status, or None.
            copy_activity_status: the copy status, such as "completed".
            ref_tracking_ids: reference tracking ids, or None.

        Returns:
            None.

        Raises:
            TypeError: job_id is not text.
            Exception: the call fails, with the database's error.
        """
    def fn_add_alerts(
        self, fnt_id: int | str, alert_type: str, remarks: str, tracking_id: str, file_id: int | str
    ) -> None:
        """Raises an alert for a file.

        Calls sp_alert_Handler with the values unchanged; prints them and the call.

        Args:
            fnt_id: the template's number.
            alert_type: the alert type, such as "Intake_Error".
            remarks: what the alert says: the file's name and why.
            tracking_id: the tracking id (job run id, "-", template number).
            file_id: the file's log identifier.

        Returns:
            None.

        Raises:
            Exception: the call fails, with the database's error.
        """
