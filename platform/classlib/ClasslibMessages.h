// The texts that the class library's exceptions carry, in one place so that they read alike
// and tests can pin them. Placeholders: %s is a text (code page 932 bytes), %d an integer;
// FormatText fills them in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Lists, collections, components.
inline constexpr char SListIndexError[] = "List index out of bounds (%d)";
// TPersistent::AssignError passes the source's class first, then the target's; a null source reads
// "Cannot assign a nil to a ...".
inline constexpr char SAssignError[] = "Cannot assign a %s to a %s";
inline constexpr char SInvalidName[] = "'%s' is not a valid component name";
inline constexpr char SDuplicateName[] = "A component named %s already exists";
inline constexpr char SNoComponentLoop[] = "A component cannot own itself or one of its owners";

// Streams.
inline constexpr char SReadError[] = "Stream read error";
inline constexpr char SWriteError[] = "Stream write error";
// FormatText takes texts only, so a number for %d must be converted first, as
// TComponent::Components does for SListIndexError with std::to_string.
inline constexpr char SSeekError[] = "Invalid stream position %d";
inline constexpr char SSetSizeError[] = "This stream cannot change its size";
inline constexpr char SMemoryStreamError[] = "Out of memory while expanding memory stream";
// The first argument is the file name, the second the reason, for which the SOs texts below are
// meant. The quotes show where the name ends when it holds blanks.
inline constexpr char SFCreateError[] = "Cannot create file \"%s\". %s";
inline constexpr char SFOpenError[] = "Cannot open file \"%s\". %s";

// Operating-system errors named in the file-stream texts above.
inline constexpr char SOsFileNotFound[] = "The file was not found";
inline constexpr char SOsPathNotFound[] = "The folder was not found";
inline constexpr char SOsAccessDenied[] = "Access was denied";
inline constexpr char SOsSharingViolation[] = "The file is in use by another process";
inline constexpr char SOsLockViolation[] = "Part of the file is locked by another process";
inline constexpr char SOsFileExists[] = "The file already exists";
inline constexpr char SOsDiskFull[] = "The disk is full";
inline constexpr char SOsInvalidName[] = "The file name is not valid";
inline constexpr char SOsTooManyOpenFiles[] = "Too many files are open";
// Needs its number filled in before it becomes the second argument of SFCreateError or
// SFOpenError: FormatText does not look for placeholders inside an argument, so %d would show up
// in the message.
inline constexpr char SOsOther[] = "System error %d";

// Component streaming.
inline constexpr char SInvalidStreamFormat[] = "Invalid stream format";
inline constexpr char SStreamTruncated[] = "The component stream ends too early";
inline constexpr char SStreamTooDeep[] = "The component stream is nested too deeply";
inline constexpr char SInvalidValueTag[] = "Invalid value type %d in component stream";
// Takes the two parts of the dotted path, then the reason. With Grid1, Width and SPropertyReadOnly
// it gives "Error reading Grid1.Width: property is read-only".
inline constexpr char SErrorReading[] = "Error reading %s.%s: %s";
// This and the next two start in lower case, so they read on after the colon of SErrorReading.
inline constexpr char SPropertyNotFound[] = "property does not exist";
inline constexpr char SInvalidPropertyValue[] = "invalid property value";
inline constexpr char SPropertyReadOnly[] = "property is read-only";
inline constexpr char SClassNotFound[] = "Class %s not found";
inline constexpr char SClassNameTaken[] = "Another class is already registered as %s";
// The class found comes first, the class expected second; swapped arguments still make a sentence,
// but a false one.
inline constexpr char SClassMismatch[] = "The stream holds a %s where a %s is expected";
inline constexpr char SNotComponentClass[] = "Class %s cannot be created from a stream";
inline constexpr char SUnknownProperty[] = "Unknown property %s of %s";

// Variants.
inline constexpr char SVarTypeCastError[] = "Could not convert variant of type (%s) into type (%s)";
// Takes its arguments in the same order as SVarTypeCastError: the type converted from, then the
// type converted to.
inline constexpr char SVarOverflow[] = "Overflow while converting variant of type (%s) into type (%s)";
inline constexpr char SVarInvalidOp[] = "Invalid variant operation";
inline constexpr char SVarBadIndex[] = "Variant array index out of bounds";
inline constexpr char SVarNotArray[] = "Variant is not an array";
inline constexpr char SVarArrayCreate[] = "Invalid variant array bounds or element type";

// Format.
inline constexpr char SFormatInvalid[] = "Format '%s' invalid or incompatible with argument";
// The argument is itself a format, such as %d; FormatText copies it without reading it again, so
// the message shows '%d' literally.
inline constexpr char SFormatNoArgument[] = "No argument for format '%s'";

// Parameters.
inline constexpr char SParamNotFound[] = "Parameter '%s' not found";

// Ini files.
inline constexpr char SIniFileWriteError[] = "Unable to write to %s";
inline constexpr char SIniFileReadError[] = "Unable to read %s";
inline constexpr char SIniFileTooLarge[] = "The ini file %s is too large";
inline constexpr char SIniInvalidSection[] = "Invalid ini section name '%s'";
inline constexpr char SIniInvalidKey[] = "Invalid ini key name '%s'";
// Names the entry and leaves out the value itself, whose line break would split the message.
inline constexpr char SIniInvalidValue[] = "The ini value of %s holds a line break";

// Application.
inline constexpr char SOperationAborted[] = "Operation aborted";
inline constexpr char SUnknownException[] = "An exception of an unknown kind was raised";

// The format with each %s or %d replaced by the next argument and "%%" by "%"; a placeholder
// without an argument is left as it stands.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);
