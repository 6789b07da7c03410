from collections.abc import Mapping, Sequence
from typing import Any, ClassVar, Literal

from my_package import workspace as workspace
from my_package.gauge import AttributeValidator as AttributeValidator
from my_package.harvest import RetriveListofFiles as RetriveListofFiles
from my_package.probe import AttributeRetriever as AttributeRetriever
from my_package.ledger import updatinglogs as updatinglogs
from my_package.pathkit import Dtbaseconnect as Dtbaseconnect
from my_package.probebatch import Retrivelistattributes as Retrivelistattributes
from my_package.registry import databasereaders as databasereaders
from my_package.sqllink import DBconnection as DBconnection
from my_package.trail import commonlogs as commonlogs

class IntakeRunError(RuntimeError):
    """An intake run did all it could, but something failed on the way. `failures` lists each failure as a dictionary with "step", "item" (the file or template) and "message"; `report` is the run's IntakeReport as far as the run went (None when the error was raised outside validate())."""

    failures: Sequence[dict[str, object]]
    report: IntakeReport | None

class IntakeReport:
    """What one intake run did, as validate() returns it.

    Every routed file has one entry in `files`, in the order the files were
    routed; a file that was found but never routed (the run ended before its
    batch) has none.

    Attributes:
        template: the template's number, as text.
        job_run_id: the run's job identifier.
        files_found: how many files discovery found.
        files: one dict per routed file: "file" (its name), "file_id" (its log
            identifier), "outcome" ("Success", "Error" or "Suspense" for a
            placed file; "not moved" for one left in landing; "gone" for one
            that vanished from landing; "failed" for one whose move failed the
            run), "destination" (where it is now; None when it is gone) and
            "reason" (why, in the words of its alert: failed checks such as
            "File_Size failed (0, expected gt_0: more than 0)", its trouble or
            its new name, joined with "; "; None when there is nothing to say).
        alerts: one dict per alert written: "file", "file_id" and "remarks" as
            sent to the database.
        failures: what failed on the way, each with "step", "item" and
            "message"; empty for a run that returned.
    """

    template: str
    job_run_id: str
    files_found: int
    files: list[dict[str, Any]]
    alerts: list[dict[str, Any]]
    failures: list[dict[str, object]]
    def __init__(self, template: str, job_run_id: str) -> None:
        """Makes the empty report of a run; validate() fills it in.

        Args:
            template: the template's number, as text.
            job_run_id: the run's job identifier.
        """

class IntakeRun:
    """The intake run of one file-name template of one source system.

    A notebook or job makes the run from five values and calls validate():

        IntakeRun("crm", "False", "False", "7", "orders_").validate()

    validate() reads the template's configuration from the metadata database,
    discovers the files that have landed for it up to the current hour,
    registers them, and hands them batch by batch to fn_process_files (file
    checks, attribute extraction and validation, target paths, logs) and
    fn_copyfiles (moves into the Success, Error or Suspense folder under an
    hourly partition, alerts, the copy log). Each call of validate() is a run of
    its own, with fresh run identifiers and collaborators.

    A file's own trouble (it cannot be read, it is a link or a device, its name
    is not UTF-8) is that file's outcome: it goes to its Error folder with an
    alert that says why, and the other files go on. A file whose name is taken
    at its destination by different bytes is placed beside it as
    name~<file id>.ext in its own folder, with an alert; one that cannot be
    moved, or vanished, stays in (or is gone from) landing with an alert.
    Trouble that is not about one file (the database, the layer folders, a
    missing media library, an unreadable attribute mapping) ends the run at
    once. Whatever failed on the way is raised at the end as one IntakeRunError
    that names each failure, so a run that returns did everything.

    The ledger is exactly once. Every row a batch owes the metadata database
    (its attribute and validation logs, its validation step, each alert, its
    copy log) is written to the batch's record in the Success volume before it
    is sent, with the batch's moves. A write that fails after a transient error
    is sent again at once; one that still fails stays in the record, the run
    goes on with the others and names it in its IntakeRunError, and the next
    run of the template writes it before anything else. The writing procedures
    are idempotent, so a write sent again never gives a second row. A batch
    whose record cannot be written is not started. An interrupt while a batch's
    rows are being written lets them be written first (for a few seconds).

    The values a run uses are fixed: the Spark application "integrity-tests";
    the secret scope "kelvo-prd-scope" with the keys "ZUMA-SQLDB-ServerName" and
    "ZUMA-SQLDB-DBName"; the source layer "Landing" and the destination layer
    "Bronze"; the log key "IntakeRun"; the alert type "Intake_Error"; a batch
    size of 10 where the template's is 0.

    Settings (class attributes, read at each run; an instance may set its own):
        move_workers: how many moves of a batch run at a time, and how many
            of the status calls that discover and check its files. Default 1:
            one after another. With more, files are moved to temporary names
            and given their real names side by side (files whose names can
            meet, such as the same name twice, one after another in batch
            order), and the status calls of discovery and of each batch are
            taken side by side
            before their files are looked at in order, so each file's outcome,
            lines, alerts and log rows are what a sequential run gives; after a
            failure of the run no later file is placed, and a cancel (Ctrl-C)
            starts no new move and reports what was placed. On a cluster each
            move and status call is a round trip to cloud storage; 64 is the
            recommended setting (see docs/cluster.md).
        progress: how much a run prints. "full" (default): every progress line.
            "brief": one line per file (name, outcome, destination and, for a
            file with failed checks or trouble, why), one per batch and a
            closing summary; no list is ever printed.
        reuse_file_params: True reads the template's file parameters once per
            run; every validator reuses them instead of reading them again
            (one statement per file fewer). Default False.
        reuse_connection: True opens one database connection for the run and
            hands it to every object that would open its own (each object
            still prints the connection it gets); it is closed when the run
            ends. Default False: a connection, with its token, per object.
        reuse_file_status: True answers a file's size, times and type from the
            one status call that checks the file before its attributes are
            read. Default False: each attribute reads the file's status anew.
        Outcomes, log rows and printed lines are the same with any of these;
        only what the database and the volume are asked changes (see
        docs/cluster.md).
        min_file_age_seconds: a file modified less than this many seconds
            before its move may still be being written: it stays in landing for
            the next run, with a printed line, and the last pickup time is kept.
            Default 0: every file is taken.

    The run's collaborator classes (DBconnection, Dtbaseconnect,
    RetriveListofFiles, updatinglogs, commonlogs, databasereaders,
    Retrivelistattributes, AttributeValidator, AttributeRetriever) and the
    module workspace are attributes of this module, looked up there at each
    run, so a test can replace any of them.

    Attributes:
        SourceSystem: the source system's name; it names the source system's
            folders of every layer.
        HierarchyFlag: "True" (exactly) for a template whose landing folder is
            partitioned by hour: discovery lists the window since the last
            pickup time, and a run that finished its files advances that time.
        IOTFlag: "True" (exactly) for a template whose landing folder has an
            IoT folder and partition below it.
        FNT_ID: the template's number, as given.
        FileTemplate: the prefix of the template's file names.
    """

    move_workers: ClassVar[int] = 1
    progress: ClassVar[Literal["full", "brief"]] = "full"
    reuse_file_params: ClassVar[bool] = False
    reuse_connection: ClassVar[bool] = False
    reuse_file_status: ClassVar[bool] = False
    min_file_age_seconds: ClassVar[float] = 0
    SourceSystem: str
    HierarchyFlag: str
    IOTFlag: str
    FNT_ID: int | str
    FileTemplate: str
    def __init__(
        self,
        SourceSystem: str,
        HierarchyFlag: str,
        IOTFlag: str,
        FNT_ID: int | str,
        FileTemplate: str,
    ) -> None:
        """Makes the run of one template; touches nothing yet.

        The arguments are kept under their own names and checked at once, so bad
        input fails here, before any file or row is touched.

        Args:
            SourceSystem: the source system's name (non-empty text).
            HierarchyFlag: "True" for an hour-partitioned template, "False" for a
                flat one; any other value (also "true" or a bool) is refused.
            IOTFlag: "True" for a template with an IoT folder below landing,
                "False" for one without; any other value is refused.
            FNT_ID: the template's number: an int or a text of digits (7 and "7"
                make the same run).
            FileTemplate: the prefix of the template's file names (non-empty text;
                an empty prefix would take every other template's files).

        Raises:
            TypeError: SourceSystem, FileTemplate, HierarchyFlag or IOTFlag is not
                text, or FNT_ID is neither an int nor text (a bool is refused).
            ValueError: SourceSystem or FileTemplate is empty, HierarchyFlag or
                IOTFlag is a text other than "True" and "False", or FNT_ID is
                negative or a text that is not all digits.
        """
    def validate(self) -> IntakeReport:
        """Runs the intake of the template: discovery, registration, batches, routing.

        In order: the arguments and the settings are checked, before anything is
        touched; two fresh run identifiers (job_run_id printed first); the Spark
        session and its dbutils; the database and server names from the secret
        scope; the connection provider; the template's lock in the metadata
        database (one run of a template at a time, held until the run ends); the
        path object, and the layer folders, which must name Success, Error and
        Suspense and pass the path object's fn_check_layer_folders; the discovery
        and logging objects; the template's check (its row in
        T_META_File_Standard_Schema agrees with the arguments, and a template that
        validates has known validation types and the libraries that read its
        attributes); recovery of the batches that runs of the template cut off
        left unfinished; discovery of the landed files up to the current hour (end
        date "%Y-%m-%d %H:00:00"); the batch size; registration of the discovered
        files; for a non-empty list, the late-arrival data and the template's
        validation setting (FV_Needed); then each batch through fn_process_files
        and fn_copyfiles, one after the other. For a hierarchy template the last
        pickup time is advanced to the end date, but only when discovery succeeded
        and no file had to stay in landing, so the next run lists the same window
        again.

        Returns:
            The run's IntakeReport (files found, each routed file's outcome,
            destination and reason, the alerts raised, no failures), when every
            file was handled and every log was written; also when no file was found.

        Raises:
            IntakeRunError: at the end of a run in which something failed (a file's
                own trouble, a failed discovery, a log write that failed and was
                gone on without (it stays owed, and the next run writes it), files
                that could not be registered, a batch record that could not be
                written, the run's lock lost before a batch: checked before each
                batch, the run then stops there); its
                `failures` lists each one with "step", "item" and "message";
                `report` is the run's IntakeReport, with the same failures.
            TypeError: an argument is of the wrong type (as for the constructor),
                or a setting is: move_workers not an int, progress not text,
                min_file_age_seconds not a number, reuse_file_params,
                reuse_connection or reuse_file_status not True or False; the
                message names the setting, and nothing was touched.
            ValueError: an argument has a bad value (as for the constructor), or a
                setting has: move_workers below 1, progress neither "full" nor
                "brief", min_file_age_seconds negative (the message names the
                setting, and nothing was touched); the arguments contradict the
                template's row in T_META_File_Standard_Schema, or the template's
                batch size is negative (nothing was registered or moved).
            RuntimeError: another run of the template holds its lock in the
                metadata database; nothing was registered or moved.
            LookupError: the layer folders could not be read or lack Success, Error
                or Suspense, or the template has no batch size or no schema details.
            ImportError: the template validates an attribute whose library cannot
                be imported; nothing was registered or moved.
            Exception: trouble that is not about one file (a secret, the token, the
                database, the storage, a missing media library) ends the run with
                its own error; what was written and moved before stays.
        """
    def fn_process_files(
        self,
        batchfiles: Sequence[Mapping[str, object]],
        cmnlogs: commonlogs,
        job_run_id: str,
        pipeline_run_id: str,
        source_dl_layer: str,
        dbcon: DBconnection,
        fv_flag: int,
        dbasecon: Dtbaseconnect,
        updlogs: updatinglogs,
        path: Mapping[str, str],
    ) -> list[dict[str, object]]:
        """Checks, extracts, validates and logs one batch; returns its routing records.

        Inserts the batch into the delta log, then, with validation off (fv_flag
        0), counts every file as valid except one that cannot be used as a file at
        all. With validation on, it extracts the attributes of every file (each row
        stamped with the file's "PK_file_id"), logs them as one JSON text, validates
        each file with an AttributeValidator, and logs the detail records. A file
        whose attributes cannot be had (a link, a pipe or device, a name that is not
        UTF-8, a file that vanished, an attribute that cannot be read) is failed
        without validation and carries why. Target paths come from
        dbasecon.fn_calculate_file_path; the delta log is updated with
        validation_status "completed". Within validate(), these writes after the
        checks (the attribute log, the delta-log update, the detail records) are
        owed, not sent: fn_copyfiles puts them in the batch's record, then sends
        them before its moves, so a write that fails is written by the next run.

        Args:
            batchfiles: the batch: file-list entries as registration returned them
                ("FileName", "FK_FNT_Id", "PK_file_id", "FilePath").
            cmnlogs: the run's delta-log and alert writer (commonlogs).
            job_run_id: the run's job identifier.
            pipeline_run_id: the run's pipeline identifier.
            source_dl_layer: the layer the files come from ("Landing").
            dbcon: the run's connection provider (DBconnection).
            fv_flag: the template's validation setting; 0 means off, any other
                value on.
            dbasecon: the run's path object (Dtbaseconnect).
            updlogs: the run's attribute and validation logger (updatinglogs).
            path: the layer-path mapping ("Landing", "Success", "Error",
                "Suspense").

        Returns:
            One routing record per file, in batch order: a dict with
            "File_val_res", "File_Name", "sourcepath", "destinationpath",
            "File_id" and "result" ("Success", "Error" or "Suspense"), and, for a
            file with trouble, "problems": its failure records.

        Raises:
            LookupError: the attribute mappings of the template could not be read.
            Exception: trouble that is not about one file (the database, a missing
                library, a failing storage service) with its own error.
        """
    def fn_copyfiles(
        self,
        batchfiles: list[dict[str, object]],
        cmnlogs: commonlogs,
        job_run_id: str,
        dest_dl_layer: str,
        dbutils: Any,
    ) -> dict[int, str]:
        """Places the files of a routed batch, raises their alerts and logs the copy.

        Each file is moved from its source path to its destination path, in batch
        order, and a destination is never overwritten: the same bytes already
        there mean the file has arrived before, so the landing copy is removed; a
        different file of that name sends it to a distinct name beside it
        ("orders_001~42.csv", the file id after "~"); when every such name is
        taken, or the file is gone from landing, that is the file's problem. A
        symbolic link is moved as a link, never followed. Each routing record is
        updated to where its file really is ("destinationpath" None for a vanished
        file) and gains "problems" when something went wrong. An "Intake_Error"
        alert is raised for every file whose result is "Error", that was renamed or
        that has problems; its remarks name the file and say why (within
        validate(), an Error file's failed checks, such as " orders_2.csv: size
        failed (0, expected gt_0: more than 0)"). A file that changed after it was
        checked, or is younger than min_file_age_seconds, stays in landing for the
        next run, with a printed line and no alert; that is no failure. Finally the copy is logged, one
        call per copy status, in batch order: copy_activity_status "completed" for
        the files at their destination (every file of an ordinary batch, and an
        empty batch), "not copied: still in landing" for those left in landing (or
        not attempted after a failure of the run: "destinationpath" None), "not
        copied: gone from landing" for those that vanished. Within validate(), the
        batch's record names its moves and every row it owes (those fn_process_files
        left, then the alerts and copy log) before any is sent; a write that fails
        stays in it for the next run, and the others go on.

        Args:
            batchfiles: the routing records of the batch, as fn_process_files
                returned them; updated in place.
            cmnlogs: the run's delta-log and alert writer (commonlogs).
            job_run_id: the run's job identifier; the alerts' tracking id is it,
                "-" and the template's number.
            dest_dl_layer: the layer the files go to ("Bronze").
            dbutils: the workspace services whose fs.mv moves the files.

        Returns:
            A dict from the "File_id" of every placed file (moved, renamed or
            already there) to "processed".

        Raises:
            TypeError, ValueError: the run's FNT_ID is not a template number.
            Exception: a failure that is not about one file (such as a storage
                error) ends the batch at that file, after the files before it were
                reported; no later file is placed.
            KeyboardInterrupt: the run was cancelled; no move was started after
                it, and the files already placed were reported first (their rows
                written for up to a few seconds; what is left stays owed).
        """
