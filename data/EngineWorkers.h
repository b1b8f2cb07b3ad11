// The cursor's whole-table workers that the table component calls. The repair is the engine's
// (repair mode, with the component's force option). Those the engine does not offer yet:
// delimited-text import and export, and table streams. Each raises the engine error of its
// kind with the operation's name as the detail text (import 11309, export 11310, load 11312,
// save 11313) until the engine's own worker replaces it.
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
// none when the file's header names them).
std::vector<TFieldDefinition> TransferFields(TDataCursor& cursor, const TTextTransferOptions& options);
