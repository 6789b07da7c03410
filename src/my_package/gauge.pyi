from collections.abc import Callable, Iterable, Mapping
from typing import Any, ClassVar

from my_package.pathkit import Dtbaseconnect

class AttributeValidator:
    """This is a class for validating file attributes."""

    VALIDATION_TYPES: ClassVar[tuple[str, ...]]
    a: Dtbaseconnect
    format: str | None
    function_mapper: dict[str, Callable[[Any], bool]]
    attributes: Iterable[Mapping[str, object]]
    file_id: int
    FNT_ID: int | str
    def __init__(
        self,
        dbcon: Dtbaseconnect,
        attributes: Iterable[Mapping[str, object]],
        file_id: int,
        FNT_ID: int | str,
    ) -> None:
        """Makes the validator of the attribute rows of one file.

        It checks the rows and gives the file's verdict, after reading the
        template's file type here.

        Each validation type selects one check of the object (function_mapper):
        "gt_0" fn_check_gt_0, "Within_domain" fn_check_within_domain,
        "within_5_days" fn_check_within_5_days, "(300,300)"
        fn_check_img_resolution, "modes" fn_check_imgclr_mode, "within_dim"
        fn_check_vd_dimension, "duration_gt_0" fn_check_vd_duration, "bit_gt_0"
        fn_check_vd_bitrate. Values arrive as AttributeRetriever makes them:
        integers, texts, "(640, 480)" or "[1920, 1080]" size pairs and
        "%Y-%m-%d %H:%M:%S" local times. A value a check cannot read is an error,
        not a failed check.

        Attributes:
            a: the path object.
            format: the template's file type (such as "csv").
            function_mapper: validation type -> the object's check.
            attributes, file_id, FNT_ID: as given to the constructor.
            VALIDATION_TYPES: (class) the validation types function_mapper knows,
                in its order; a run checks a template's mappings against them.

        Args:
            dbcon: the path object (Dtbaseconnect), whose fn_get_file_params gives
                the file type; kept as `a`.
            attributes: the file's attribute rows.
            file_id: the file's log identifier.
            FNT_ID: the template's number.

        Raises:
            LookupError: the template has no file type.
        """
    def fn_getattributesValidation(self) -> tuple[bool, list[dict[str, object]]]:
        """The file's verdict and the result of each checked attribute.

        Every row whose "Validation_Needed" is true is checked by the check of its
        "Validation_Type" on its "File_Attribute_Value" (type and value printed).

        Returns:
            (passed, details): passed is True when every checked attribute passed,
            counting one result per "FK_File_Attribute_Id" (a later row replaces an
            earlier one; a file without checked rows passes); details holds one
            detail record per checked row: "FK_File_Attribute_Id", "File_id" and
            "validation_status".

        Raises:
            KeyError: a row lacks a key, or its validation type has no check.
            ValueError, TypeError: a check cannot read its value.
        """
    def fn_expected_rule(self, validation_type: str) -> str:
        """What a validation type expects, in words.

        Args:
            validation_type: a validation type, such as "gt_0".

        Returns:
            The type and its rule with the values its check uses, such as
            "gt_0: more than 0" or "Within_domain: .csv" (the template's file
            type); an unknown type as it is.
        """
    def fn_check_gt_0(self, value: int | float | str) -> bool:
        """Whether a size is more than 0.

        Args:
            value: the size, read as a whole number as int() reads it.

        Returns:
            True when it is more than 0.

        Raises:
            ValueError, TypeError: the value is not a whole number; the message
                names it.
        """
    def fn_check_within_domain(self, value: str) -> bool:
        """Whether a file suffix is the template's file type.

        Prints the file type, the value and the known formats.

        Args:
            value: the file's suffix with its dot, such as ".csv".

        Returns:
            True when value equals "." + the template's file type.

        Raises:
            TypeError: the template's file type is None.
        """
    def fn_check_within_5_days(self, value: str) -> bool:
        """Whether a time is at most 5 days old.

        Args:
            value: a local time "%Y-%m-%d %H:%M:%S".

        Returns:
            True when it is not earlier than the current local time minus 5 days.

        Raises:
            ValueError: the text is not such a time.
            TypeError: the value is not text.
        """
    def fn_check_img_resolution(self, value: str) -> bool:
        """Whether an image is at least 300 by 300.

        The pair compares in tuple order: the width first, the height only on
        equal widths.

        Args:
            value: the size pair, "(width, height)".

        Returns:
            True when (width, height) >= (300, 300).

        Raises:
            TypeError: the value is not text.
            ValueError: a piece between the brackets is not a whole number.
        """
    def fn_check_imgclr_mode(self, value: str) -> bool:
        """Whether an image's colour mode is a known one.

        Args:
            value: the colour mode.

        Returns:
            True for "L", "RGBA", "HSB", "RGB", "CMYK", "Grey scale" or "Bitmap".
        """
    def fn_check_vd_dimension(self, value: str) -> bool:
        """Whether a video's frame is larger than 1000 by 1000.

        The pair compares in tuple order: the width first, the height only on
        equal widths.

        Args:
            value: the size pair, "[width, height]".

        Returns:
            True when (width, height) > (1000, 1000).

        Raises:
            TypeError: the value is not text.
            ValueError: a piece between the brackets is not a whole number.
        """
    def fn_check_vd_duration(self, value: int | float | str) -> bool:
        """Whether a video's duration is more than 0.

        Args:
            value: the duration in seconds, read as a whole number as int() reads
                it.

        Returns:
            True when it is more than 0.

        Raises:
            ValueError, TypeError: the value is not a whole number; the message
                names it.
        """
    def fn_check_vd_bitrate(self, value: int | float | str) -> bool:
        """Whether a bit rate is more than 0.

        Args:
            value: the bit rate, read as a whole number as int() reads it.

        Returns:
            True when it is more than 0.

        Raises:
            ValueError, TypeError: the value is not a whole number; the message
                names it.
        """
