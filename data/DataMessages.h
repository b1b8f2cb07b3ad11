// The English texts of the components' own database errors, in one place so that they read
// alike and tests can pin them byte for byte. Raised with DatabaseError/DatabaseErrorFmt
// (platform/dataset/DBCommon.h); the class library's Japanese data-set messages are in
// platform/dataset/DataSetMessages.h. Placeholders: %s a name.
#pragma once

// Holds the fixed wording that the components raise as database errors, with DatabaseError for a
// plain text and DatabaseErrorFmt for one with a %s. No text here has more than one placeholder,
// so a caller passes a single name; adding or removing a %s means changing the callers as well.
// The constants are inline, so many source files can include them and still share one definition
// of each.
inline constexpr char SNoSQLStatement[] = "No SQL statement available";
inline constexpr char SNoParameterType[] = "No parameter type for parameter '%s'";
inline constexpr char SNotEditingTable[] = "Table is not in edit or insert mode";
inline constexpr char SFieldCannotBeModified[] = "Field '%s' cannot be modified";
inline constexpr char SNotIndexField[] = "Field '%s' is not in the current index";
inline constexpr char SCircularLink[] = "Circular data links are not allowed";
// Raised by TVARURUDataSet::GetIndexField for a negative position or one at or past the number of
// index fields, for example position 2 in an index of two fields.
inline constexpr char SFieldIndexError[] = "Field index out of range";
// The position is valid here, but no field of the data set stands for that index field. The name
// filled in is the table's, or RecordID or RecordHash for those two.
inline constexpr char SIndexFieldMissing[] = "Cannot access index field '%s'";
inline constexpr char SActiveTransaction[] = "Database '%s' already has an active transaction";
inline constexpr char SNoActiveTransaction[] = "Database '%s' has no active transaction";
inline constexpr char SNoTableName[] = "Missing table name";
inline constexpr char SNoLocateFieldsGiven[] = "No fields specified for locate";
inline constexpr char SBlobLocateNotAllowed[] = "Blob field '%s' not allowed in locate or lookup";
// The limit is not in the text: LocateRecord compares with its own MaxLocateFieldCount, 128.
inline constexpr char STooManyLocateFields[] = "Too many fields for locate";
inline constexpr char SOnePrimaryIndex[] = "Only one primary index allowed per table";
inline constexpr char SDesignTimeMemoryFields[] =
    "You must define at least one field before you can open an in-memory table at design-time";
// Both limits are typed into the text, not taken from a constant, so a change of either limit has
// to be repeated here by hand.
inline constexpr char SParamBlockTooLarge[] =
    "Too many parameters for one statement (at most 1023 parameters and 65535 bytes of values)";
inline constexpr char SNoFunctionResultType[] = "No function result type for function '%s'";
inline constexpr char SFunctionParamTypeMissing[] = "Function parameter data type missing for function '%s'";
// The 64 is part of the literal too; DatabaseErrorFmt fills in just the function's name.
inline constexpr char STooManyFunctionParams[] = "Too many parameters for function '%s' (at most 64)";
inline constexpr char SFunctionNotFound[] = "Function '%s' not found";
inline constexpr char SEngineActive[] = "Cannot perform this operation when the engine is active";
inline constexpr char SRemoteOnServerEngine[] = "Cannot activate a remote session with the server engine";
inline constexpr char SDuplicateDatabaseName[] = "Database name '%s' already exists";
inline constexpr char SDuplicateSessionName[] = "Session name '%s' already exists";
inline constexpr char SInvalidSessionName[] = "Session name '%s' is not valid";
inline constexpr char SDatabaseNameMissing[] = "Database name is missing";
inline constexpr char SInvalidDatabaseName[] = "Database name '%s' is not valid";
inline constexpr char SSessionNameMissing[] = "Session name is missing";
inline constexpr char SDatabaseOpen[] = "Cannot perform this operation on an open database";
inline constexpr char SDatabaseClosed[] = "Cannot perform this operation on a closed database";
inline constexpr char SSessionActive[] = "Cannot perform this operation on an active session";
inline constexpr char SSessionInactive[] = "Cannot perform this operation on an inactive session";
inline constexpr char SAutoSessionActive[] = "Cannot perform this operation on the active auto-session";
inline constexpr char SAutoSessionExclusive[] = "The active auto-session can be the only active session";
inline constexpr char SAutoSessionExists[] = "This auto-session already exists";
inline constexpr char SHandleError[] = "Error creating table handle";
inline constexpr char SEngineExists[] = "An engine component already exists";
// What EngineVersion reads on every component.
inline constexpr char SEngineVersionText[] = "4.05";
