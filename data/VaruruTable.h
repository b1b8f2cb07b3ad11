// TVARURUTable: opens one table of a database by name. It binds to a database and a session by
// name (TVARURUDBDataSet), opens the engine cursor on the table with the chosen index (by
// IndexName, or by IndexFieldNames through the index definitions), follows a master data set
// through a master link (a detail table shows only the rows whose leading index fields equal
// the master's fields), keeps published field and index definitions that can create the
// table, and offers table maintenance (create, delete, empty, optimise, repair) and transfer
// (import, export, streams) with progress and log events. Records, buffers, filters and ranges
// come from TVARURUDataSet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/VaruruDBDataSet.h"
#include "data/VaruruTableDefs.h"

class TMasterDataLink;
class TDataSource;
struct TTableCreateInfo;

class TVARURUTable : public TVARURUDBDataSet {
 public:
  explicit TVARURUTable(TComponent* owner);
  ~TVARURUTable() override;

  std::string EngineVersion() const;

  // Normalised; refused while open. A name with a directory part sets DatabaseName to the
  // directory and keeps the bare name.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // Read-only after open when the engine opened the table read-only.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool GetCanModify() override;

  // The index by name (empty: the table's primary order), or by a ";"-separated field list;
  // each reads empty while the other is in use.
  std::string IndexName() const { return fieldsIndex_ ? std::string() : indexText_; }
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const { return fieldsIndex_ ? indexText_ : std::string(); }
  void SetIndexFieldNames(const std::string& value);

  // The table's definitions (hiding the data-set layer's own field definitions, which the
  // fields bind to).
  TVARURUFieldDefs* FieldDefs() const { return fieldDefs_.get(); }
  TVARURUIndexDefs* IndexDefs() const { return indexDefs_.get(); }
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  // The definitions changed: StoreDefs, unless they are being read from the table.
  void DefChanged();
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;

  // ---- master-detail ----
  // Raises "Circular data links are not allowed" for a source whose data set follows this one.
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

  // ---- maintenance (the table must be closed) ----
  // Creates the table from FieldDefs and IndexDefs ("Only one primary index allowed per
  // table" for two primary definitions; a lone primary definition is moved first).
  void CreateTable();
  void DeleteTable();
  // Removes every record (open: on the open cursor, which must be exclusive; closed: through
  // an exclusive cursor of its own).
  void EmptyTable();
  // Rebuilds the table's files in the index's order; discardOldFiles keeps no backup files.
  void OptimizeTable(const std::string& indexName, bool discardOldFiles);
  bool RepairTable(bool forceIndexRebuild);
  // True while open; else whether the database holds the table.
  bool Exists();

  void ImportTable(const std::string& fileName, const TTextTransferOptions& options) override;
  void ExportTable(const std::string& fileName, const TTextTransferOptions& options) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  void DataEvent(TDataEvent event, intptr_t info) override;

 protected:
  TDataCursor* CreateHandle() override;
  // A designer's in-memory table lives as long as the designer holds it open.
  void DestroyHandle() override;
  void InternalOpen() override;
  void AddFieldDef(TDataCursor& cursor, uint16_t fieldNo) override;
  void DoOnNewRecord() override;
  TDataSource* GetDataSource() override;

 private:
  // A designer working on the in-memory database, where opening makes the table first.
  bool DesignsInMemory() const;
  // The table made from FieldDefs and IndexDefs.
  void CreateFromDefs();
  void SetIndex(const std::string& text, bool fieldList);
  // The index name to select: IndexName, or the index GetIndexForFields gives for the field
  // list, read from the cursor.
  std::string ResolveIndexName(TDataCursor& cursor);
  void ApplyMasterRange();
  void MasterChanged(TObject* sender);
  void MasterDisabled(TObject* sender);
  // A cursor on the table for a maintenance step, not opened, exclusive, in the database the
  // data set holds through dbfMaintenance.
  std::unique_ptr<TDataCursor> MaintenanceCursor(bool exclusive);
  void RequireTableName() const;
  void FillIndexDefs(TDataCursor& cursor);
  void FillFieldDefs(TDataCursor& cursor);
  // The engine definitions of FieldDefs and IndexDefs.
  void BuildCreateInfo(TTableCreateInfo& info);
  // The open cursor, or a temporary one opened non-exclusively, for a transfer.
  template <typename F>
  void WithTransferCursor(F&& work);
  template <typename F>
  auto WithDBFlag(int flag, F&& work) -> decltype(work());
  // A cursor opened on the closed table to read its definitions.
  std::unique_ptr<TDataCursor> DefinitionsCursor();

  std::unique_ptr<TVARURUFieldDefs> fieldDefs_;
  std::unique_ptr<TVARURUIndexDefs> indexDefs_;
  std::unique_ptr<TMasterDataLink> masterLink_;
  bool storeDefs_ = false;
  bool fillingDefs_ = false;  // definitions are being read from the table
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool fieldsIndex_ = false;  // indexText_ is a field list
  std::string tableName_;
  std::string indexText_;
};
