// The texts that the screen layer's exceptions and dialogs carry, in one place so that they
// read alike and tests can pin them. Placeholders are filled by FormatText (ClasslibMessages.h):
// %s a text (code page 932 bytes), %d an integer.
#pragma once

// Controls and windows.
inline constexpr char SParentRequired[] = "Control '%s' has no parent window";
inline constexpr char SCannotFocus[] = "Cannot focus a disabled or invisible window";
inline constexpr char SControlParentLoop[] = "A control cannot be placed in itself or in one of its children";
inline constexpr char SWindowCreateFailed[] = "Error creating window for '%s'";
inline constexpr char SNoScreen[] = "No screen is installed";

// Graphics, bitmaps, image lists.
inline constexpr char SInvalidBitmap[] = "Bitmap image is not valid";
inline constexpr char SBitmapTooLarge[] = "A bitmap of %d x %d pixels is too large";
inline constexpr char SNoCanvasHandle[] = "Canvas does not allow drawing";
inline constexpr char SImageIndexError[] = "Invalid ImageList Index";
inline constexpr char SInvalidImageSize[] = "Invalid image size";
inline constexpr char SReplaceImage[] = "Unable to Replace Image";

// Resources.
inline constexpr char SResNotFound[] = "Resource %s not found";
inline constexpr char SCannotLoadCursor[] = "Cannot load cursor resource";

// Clipboard.
inline constexpr char SCannotOpenClipboard[] = "Cannot open clipboard";
inline constexpr char SClipboardNotOpen[] = "The clipboard is not open";
inline constexpr char SInvalidClipboardFormatName[] = "Invalid clipboard format name '%s'";

// Timers.
inline constexpr char STimerSetFailed[] = "Not enough timers available";
