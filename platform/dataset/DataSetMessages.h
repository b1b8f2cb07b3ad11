// The texts that the data-set layer's database errors carry, in one place so that they read
// alike and tests can pin them. The class library's own data-set messages keep its Japanese
// wording (code page 932 bytes, the text in the comment); the rest are plain English.
// Placeholders as in ClasslibMessages.h: %s a text, %d an integer, filled by FormatText.
#pragma once

// Data set state.
// データセットが開かれているため, この操作は実行できません
inline constexpr char SDataSetOpen[] =
    "\x83\x66\x81\x5B\x83\x5E\x83\x5A\x83\x62\x83\x67\x82\xAA\x8A\x4A\x82\xA9\x82\xEA\x82\xC4\x82\xA2\x82\xE9"
    "\x82\xBD\x82\xDF, \x82\xB1\x82\xCC\x91\x80\x8D\xEC\x82\xCD\x8E\xC0\x8D\x73\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1";
// データセットは閉じているため, この操作は実行できません
inline constexpr char SDataSetClosed[] =
    "\x83\x66\x81\x5B\x83\x5E\x83\x5A\x83\x62\x83\x67\x82\xCD\x95\xC2\x82\xB6\x82\xC4\x82\xA2\x82\xE9\x82\xBD"
    "\x82\xDF, \x82\xB1\x82\xCC\x91\x80\x8D\xEC\x82\xCD\x8E\xC0\x8D\x73\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1";
inline constexpr char SNotEditing[] = "The data set is not in edit or insert mode";
inline constexpr char SDataSetEmpty[] = "Cannot perform this operation on an empty data set";
inline constexpr char SDataSetReadOnly[] = "Cannot modify a read-only data set";
inline constexpr char SRecordNotFound[] = "Record not found";
inline constexpr char SInvalidBookmark[] = "Invalid bookmark";
inline constexpr char SOperationNotSupported[] = "Operation not supported";
inline constexpr char SCircularDataLink[] = "Circular data links are not allowed";
inline constexpr char SDataSourceFixed[] = "The data source of this link cannot be changed";
inline constexpr char SMasterFieldsMismatch[] = "Master fields and detail fields do not match";
inline constexpr char SNoFieldsDefined[] = "The data set has no fields";

// Fields.
// 項目 '%s' が見つかりません
inline constexpr char SFieldNotFound[] =
    "\x8D\x80\x96\xDA '%s' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// 項目 '%s' の型がわかりません
inline constexpr char SUnknownFieldType[] =
    "\x8D\x80\x96\xDA '%s' \x82\xCC\x8C\x5E\x82\xAA\x82\xED\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// 項目 '%s' はサポートされていない種類です。
inline constexpr char SUnsupportedFieldType[] =
    "\x8D\x80\x96\xDA '%s' \x82\xCD\x83\x54\x83\x7C\x81\x5B\x83\x67\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2"
    "\x8E\xED\x97\xDE\x82\xC5\x82\xB7\x81\x42";
inline constexpr char SDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr char SFieldRequired[] = "Field '%s' must have a value";
inline constexpr char SFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char SFieldRangeError[] = "%s is out of range for field '%s': the value must lie between %s and %s";
inline constexpr char SFieldTypeMismatch[] = "Field '%s' is of type %s but the data set holds type %s";
inline constexpr char SFieldSizeMismatch[] = "Field '%s' has size %d but the data set holds size %d";
inline constexpr char SFieldAccessError[] = "Field '%s' cannot be read or written as %s";
inline constexpr char SFieldNoDataSet[] = "Field '%s' belongs to no data set";
inline constexpr char SLookupInfoError[] = "The lookup definition of field '%s' is incomplete";
inline constexpr char SCalcFieldNotAllowed[] = "Field '%s' cannot be a calculated or lookup field";
inline constexpr char SInvalidIntegerValue[] = "'%s' is not a valid integer value for field '%s'";
inline constexpr char SInvalidFloatValue[] = "'%s' is not a valid number for field '%s'";
inline constexpr char SInvalidBoolValue[] = "'%s' is not a valid Boolean value for field '%s'";
inline constexpr char SInvalidBcdData[] = "Field '%s' holds an invalid BCD value";
inline constexpr char SInvalidDisplayValues[] = "'%s' is not a valid pair of Boolean texts";

// Field and index definitions.
// 項目の大きさが不正です
inline constexpr char SInvalidFieldSize[] = "\x8D\x80\x96\xDA\x82\xCC\x91\xE5\x82\xAB\x82\xB3\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7";
// 項目名がありません
inline constexpr char SFieldNameMissing[] = "\x8D\x80\x96\xDA\x96\xBC\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// インデックス名 '%s' が重複しています
inline constexpr char SDuplicateIndexName[] =
    "\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x96\xBC '%s' \x82\xAA\x8F\x64\x95\xA1\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB7";
// 項目 '%s' のインデックスを持っていません
inline constexpr char SNoIndexForFields[] =
    "\x8D\x80\x96\xDA '%s' \x82\xCC\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x82\xF0\x8E\x9D\x82\xC1\x82\xC4"
    "\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
// インデックス '%s' が見つかりません
inline constexpr char SIndexNotFound[] =
    "\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58 '%s' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9"
    "\x82\xF1";

// Searching.
inline constexpr char SNoLocateFields[] = "No fields specified for locate";
inline constexpr char SLocateValueCount[] = "The number of key values does not match the number of key fields";
inline constexpr char SBlobLocateField[] = "Blob field '%s' not allowed in locate or lookup";

// BLOB streams.
inline constexpr char SNotBlobField[] = "Field '%s' is not a BLOB field";

// Filter expressions of the in-memory data set (%d is the byte position, from 1).
inline constexpr char SFilterSyntax[] = "Error in filter expression at position %d";
inline constexpr char SFilterUnterminated[] = "Unterminated text in filter expression at position %d";
inline constexpr char SFilterTooDeep[] = "The filter expression is nested too deeply";
inline constexpr char SFilterTypeMismatch[] = "Type mismatch in filter expression for field '%s'";

// Query parameters.
// パラメータ '%s' が見つかりません
inline constexpr char SQueryParamNotFound[] =
    "\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E '%s' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
