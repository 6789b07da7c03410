from collections.abc import Callable, Iterable, Mapping

class AttributeRetriever:
    """This is the class to Retrive the attributes."""

    file_path: str
    path: str
    attributes: list[str]
    datatypes: dict[str, object]
    all_attributes: Iterable[Mapping[str, object]]
    function_mapper: dict[str, Callable[[], object]]
    def __init__(self, file_path: str, attributes: Iterable[Mapping[str, object]]) -> None:
        """Makes the retriever of the configured attributes of one landed file.

        Each attribute name selects one operation of the object (function_mapper):
        "size" fn_getSize, "createdtime" fn_get_createdTime, "modifiedtime"
        fn_get_modifiedTime, "filetype" fn_getType, "imgresolution"
        fn_img_resolution, "imgclrmode" fn_img_colormode, "videoduration"
        fn_video_duration, "videobitrate" fn_video_bit_rate, "videodimension"
        fn_video_frame_dimension. File facts come from the file system, image
        facts from Pillow (imported on first use), video facts from FFmpeg's
        libavformat, loaded on first use. Every operation reads the file afresh;
        nothing is cached and no file stays open.

        Attributes:
            file_path: the stored path, as given.
            path: the local path that is read: "/" + the stored path with the
                colon of a URI scheme dropped ("dbfs:/mnt/x" reads "/dbfs/mnt/x").
            attributes: the configured attribute names, in order.
            datatypes: each attribute name's "Value_DataType".
            all_attributes: the attribute mapping records, as given.
            function_mapper: attribute name -> the object's operation.

        Prints the mappings.

        Args:
            file_path: the file's stored path ("FilePath" of its file-list entry).
            attributes: the template's attribute mapping records; each needs
                "File_Attribute_Name" and "Value_DataType".

        Raises:
            KeyError: a mapping record lacks one of those keys.
        """
    def fn_getattributes(self) -> list[dict[str, object]]:
        """The attribute rows of the file, in the order of the mappings.

        A mapping whose name has no operation is skipped with the printed line
        "Attribute <name> not found in function_mapper.".

        Returns:
            One attribute row per computed attribute: "File_Attribute_Name",
            "File_Attribute_Value", then "Value_DataType",
            "FNT_File_Attribute_Mapping_Id", "FK_File_Attribute_Id",
            "Validation_Needed" and "Validation_Type" from its mapping.

        Raises:
            Exception: what an operation raises, unchanged, with the attribute's
                name noted on the error as `failed_attribute`.
            KeyError: a mapping record lacks a key that the row copies.
        """
    @staticmethod
    def fn_check_libraries(attributes: Iterable[Mapping[str, object]]) -> None:
        """Checks that the libraries the attributes need can be loaded.

        A static method, called before any file is touched: Pillow for the image
        attributes (imgresolution, imgclrmode), the package's FFmpeg for the video
        attributes (videoduration, videobitrate, videodimension).

        Args:
            attributes: attribute mapping records (their "File_Attribute_Name").

        Returns:
            None when every library the attributes need can be loaded.

        Raises:
            ImportError: a library is missing; the message names the attributes
                and what to install (Pillow>=9.4.0, or the my_package wheel).
        """
    def fn_getSize(self) -> int:
        """The file's size.

        Returns:
            The size in bytes.

        Raises:
            OSError: the file cannot be read (FileNotFoundError when it is gone).
        """
    def fn_get_createdTime(self) -> str:
        """The file's created time: its status-change time (ctime).

        Returns:
            Local time as "%Y-%m-%d %H:%M:%S".

        Raises:
            OSError: the file cannot be read (FileNotFoundError when it is gone).
        """
    def fn_get_modifiedTime(self) -> str:
        """The file's modified time (mtime).

        Returns:
            Local time as "%Y-%m-%d %H:%M:%S".

        Raises:
            OSError: the file cannot be read (FileNotFoundError when it is gone).
        """
    def fn_getType(self) -> str | None:
        """The file type: the suffix of the name.

        Returns:
            For a file, the suffix of its name with its dot, case kept (".csv"),
            or "" when the name has none. For a folder, of the suffixes of its
            entries the smallest in byte order, or None when no entry has one.

        Raises:
            OSError: a folder's entries cannot be read.
        """
    def fn_img_resolution(self) -> str:
        """The image size, read by Pillow from the image header.

        Returns:
            "(width, height)", such as "(640, 480)".

        Raises:
            ImportError: Pillow is not installed.
            OSError: the file cannot be opened or read as an image.
        """
    def fn_img_colormode(self) -> str:
        """The image's colour mode, read by Pillow from the image header.

        Returns:
            Pillow's mode text, such as "RGB" or "L".

        Raises:
            ImportError: Pillow is not installed.
            OSError: the file cannot be opened or read as an image.
        """
    def fn_video_duration(self) -> int:
        """The clip's duration in whole seconds.

        The only operation that catches: a clip that cannot be read, and a file
        that is not a video (no video stream: an audio file, say), has its error
        printed and counts as 0 seconds.

        Returns:
            The container's duration, cut toward zero (12.9 s gives 12); 0 when it
            cannot be read or has no video stream.
        """
    def fn_video_bit_rate(self) -> int:
        """The video file's overall bit rate, as libavformat reports it.

        Returns:
            The bit rate in kbit/s, cut toward zero.

        Raises:
            ImportError: FFmpeg's libavformat cannot be loaded.
            OSError: the file cannot be opened or read as media.
            ValueError: the file has no video stream (an audio file is not a
                video), or its bit rate is unknown.
        """
    def fn_video_frame_dimension(self) -> str:
        """The frame size of the first video stream, as displayed.

        A display rotation of 90 or 270 degrees swaps width and height; the sample
        aspect ratio is not applied.

        Returns:
            "[width, height]", such as "[1920, 1080]".

        Raises:
            ImportError: FFmpeg's libavformat cannot be loaded.
            OSError: the file cannot be opened or read as media.
            ValueError: the file has no video stream, or its frame size is unknown.
        """
    def fn_getPath(self) -> str:
        """The absolute form of the local path, as os.path.abspath gives it.

        Returns:
            The path joined to the working directory when relative, with ".", ".."
            and repeated slashes resolved without following links.
        """
