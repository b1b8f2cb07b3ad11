// The cursor's whole-table workers that the table and query components call, each the engine
// cursor's own: repair (repair mode, with the component's force option), delimited-text import
// and export, and table streams.
#pragma once

#include <string>
#include <vector>

#include "engine/core/FieldDefinition.h"

class TDataCursor;
class TStream;
struct TTextTransferOptions;

bool CursorRepairTable(TDataCursor& cursor, bool forceIndexRebuild, bool wantLog, bool wantProgress);
void CursorImportTable(TDataCursor& cursor, const std::string& fileName, const TTextTransferOptions& options,
                       const std::vector<TFieldDefinition>& fields, bool wantProgress);
void CursorExportTable(TDataCursor& cursor, const std::string& fileName, const TTextTransferOptions& options,
                       const std::vector<TFieldDefinition>& fields, bool wantProgress);
void CursorLoadFromStream(TDataCursor& cursor, TStream& stream, bool wantProgress);
void CursorSaveToStream(TDataCursor& cursor, TStream& stream, bool wantProgress);
// The cursor's definitions of the fields a transfer lists (every field when none are listed;
// for an import none when the file's header names them).
std::vector<TFieldDefinition> TransferFields(TDataCursor& cursor, const TTextTransferOptions& options, bool import);
