// TDataCursor: the upgrade of a table written in an older format version (0 to 5, layouts in
// OldTableLayouts.h) to the current one. Each file kind (data, index, BLOB) is converted into
// a new file in the work folder, flushed to the device when complete; the new file is brought
// into the table's folder under a free name first, so that a move across file systems that
// fails leaves the old file where it was; only then does the old file go to its upgrade name
// and the new one take the table's name.
// A final forced repair rebuilds every index and sets the header counters.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "engine/core/BlobFile.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/core/KeyEncoding.h"
#include "engine/core/Md5.h"
#include "engine/core/OSWrappers.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/TableJournal.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/FirstFailure.h"
#include "engine/tables/OldTableLayouts.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/os/FileSystem.h"

namespace {

constexpr const char* CurrentVersionText = "4.00";
constexpr uint32_t NewIndexPageSize = 4096;

// XorScramble over any length: the keys run on from one 65536-byte stretch to the next.
void Unscramble(uint8_t* buffer, size_t length, TScrambleKeys keys) {
  uint8_t a = keys.A;
  uint8_t b = keys.B;
  while (length > 0) {
    const auto run = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF));
    XorScramble(buffer, run, a, b);
    a = static_cast<uint8_t>(a + run);
    b = static_cast<uint8_t>(b - run);
    buffer += run;
    length -= run;
  }
}

uint32_t RoundUp8(uint32_t n) { return (n + 7u) & ~7u; }

// An old byte offset into the BLOB file as a block number (0 stays 0; one before the first
// block, which no sound file holds, becomes 0 too and is left to the repair).
uint32_t OffsetToBlock(uint32_t offset, uint32_t oldBlockSize) {
  if (offset < TOldBlobLayout::HeaderSize || oldBlockSize == 0) return 0;
  return (offset - static_cast<uint32_t>(TOldBlobLayout::HeaderSize)) / oldBlockSize + 1;
}

// One table file opened (or made) for the upgrade; closed when it goes.
class TUpgradeFile {
 public:
  TUpgradeFile(TDataEngine* engine, const std::string& name, bool inMemory) : File(engine) {
    File.FileName = name;
    File.InMemory = inMemory;
    File.Exclusive = true;
  }
  ~TUpgradeFile() {
    try {
      File.CloseFile();
    } catch (...) {
      // Closing after a failure: the failure is the one reported.
    }
  }
  TUpgradeFile(const TUpgradeFile&) = delete;
  TUpgradeFile& operator=(const TUpgradeFile&) = delete;

  void Open() { File.OpenFile(); }
  void Create() { File.CreateFile(); }
  void Close() { File.CloseFile(); }
  // A converted file is on the device before it takes the table's name: a crash could
  // otherwise leave a torn file there, and a network drive may store the file only at the
  // close, whose failure the engine file cannot report, and say only then that it did not
  // fit. A refusal raises the write error, and the old file stays where it is.
  void FlushAndClose() {
    File.Flush();
    File.CloseFile();
  }
  uint64_t Size() { return File.GetSize(); }
  void Read(uint64_t position, uint8_t* buffer, size_t count) {
    File.ReadAt(position, buffer, static_cast<uint32_t>(count));
  }
  void Write(uint64_t position, const uint8_t* buffer, size_t count) {
    File.WriteAt(position, buffer, static_cast<uint32_t>(count));
  }

 private:
  TEngineFile File;  // open while the kind is converted
};

// Old blocks as the current layout reads them (unscrambled, links as block numbers, zero-padded
// to the new block size), and new blocks as they go to the file.
using TBlockRead = std::function<void(uint32_t block, std::vector<uint8_t>& image)>;
using TBlockWrite = std::function<void(uint32_t block, std::vector<uint8_t>& image)>;

// An old block size that is not a multiple of 8 grows in the new file, where every block of a
// chain but its last must be full: left as copied, the reader and the repair would end each
// BLOB after its first block. The bytes of every chain are laid out again over its own blocks,
// in order; the blocks it no longer needs go to the front of the free chain, whose new head is
// returned. Blocks the walk cannot reach keep their copied image for the repair.
uint32_t RepackBlobChains(uint32_t blocks, uint32_t oldBlockSize, uint32_t newBlockSize, uint32_t firstFree,
                          const TBlockRead& readOld, const TBlockWrite& writeNew) {
  using L = TBlockLayout;
  const uint32_t oldData = oldBlockSize - BlockHeaderSize;
  const uint32_t newData = newBlockSize - BlockHeaderSize;
  enum : uint8_t { Unseen, Free, Chained };
  std::vector<uint8_t> state(size_t{blocks} + 1, Unseen);
  std::vector<uint8_t> image;
  // The free chain is walked first so that its blocks are never taken for the heads of chains.
  for (uint32_t b = firstFree; b != 0 && b <= blocks && state[b] == Unseen;) {
    state[b] = Free;
    readOld(b, image);
    b = GetU32(image.data() + L::Next);
  }
  for (uint32_t head = 1; head <= blocks; ++head) {
    if (state[head] != Unseen) continue;
    readOld(head, image);
    if (GetU32(image.data() + L::Prior) != 0) continue;  // reached from its own head
    const uint32_t version = GetU32(image.data() + L::BlobID);
    const uint32_t total = GetU32(image.data() + L::BlobSize);
    std::vector<uint32_t> chain;
    std::vector<uint8_t> bytes;
    for (uint32_t b = head;;) {
      state[b] = Chained;
      chain.push_back(b);
      const uint32_t used = std::min<uint32_t>(GetU16(image.data() + L::Used), oldData);
      bytes.insert(bytes.end(), image.begin() + BlockHeaderSize, image.begin() + BlockHeaderSize + used);
      const uint32_t next = GetU32(image.data() + L::Next);
      if (next == 0 || next > blocks || state[next] != Unseen) break;
      readOld(next, image);
      b = next;
    }
    // Each new block holds more than an old one, so the chain never needs more blocks.
    const size_t needed = std::max<size_t>(1, (bytes.size() + newData - 1) / newData);
    for (size_t i = 0; i < chain.size(); ++i) {
      std::fill(image.begin(), image.end(), 0);
      if (i < needed) {
        const size_t from = i * newData;
        const uint32_t used = static_cast<uint32_t>(std::min<size_t>(newData, bytes.size() - from));
        PutU32(image.data() + L::Prior, i == 0 ? 0 : chain[i - 1]);
        PutU32(image.data() + L::Next, i + 1 < needed ? chain[i + 1] : 0);
        PutU16(image.data() + L::Used, static_cast<uint16_t>(used));
        PutU32(image.data() + L::BlobID, version);
        if (i == 0) PutU32(image.data() + L::BlobSize, total);
        std::memcpy(image.data() + BlockHeaderSize, bytes.data() + from, used);
      } else {
        PutU32(image.data() + L::Next, firstFree);
        firstFree = chain[i];
      }
      writeNew(chain[i], image);
    }
  }
  return firstFree;
}

void DeleteIfThere(TDataEngine* e, const std::string& name, bool inMemory) {
  if (!e->FileExists(name, inMemory)) return;
  TEngineFile f(e);
  f.FileName = name;
  f.InMemory = inMemory;
  f.DeleteFile();
}

void Rename(TDataEngine* e, const std::string& from, const std::string& to, bool inMemory) {
  TEngineFile f(e);
  f.FileName = from;
  f.InMemory = inMemory;
  f.RenameFile(to);
}

// Puts the converted file converted in place of the table's file target, keeping the old one
// as upgradeName. A failure leaves the old file under its own name.
void SwapInConverted(TDataEngine* e, bool inMemory, const std::string& converted, const std::string& folder,
                     const std::string& target, const std::string& upgradeName, const std::string& extension) {
  const std::string staged = e->MakeUniqueFileName(folder, extension, inMemory);
  Rename(e, converted, staged, inMemory);
  try {
    if (!inMemory) DeleteIfThere(e, upgradeName, inMemory);
    Rename(e, target, upgradeName, inMemory);
    try {
      Rename(e, staged, target, inMemory);
    } catch (...) {
      Rename(e, upgradeName, target, inMemory);
      throw;
    }
  } catch (...) {
    try {
      DeleteIfThere(e, staged, inMemory);
    } catch (...) {
      // The swap's failure is the one reported.
    }
    throw;
  }
}

// The session's progress rule for one stage: a step when the percent reaches the last one
// reported plus the session's step.
struct TStageProgress {
  TDataCursor& Cursor;
  std::string Step;
  uint16_t Every;
  uint16_t Reported = 0;
  void At(uint64_t done, uint64_t total) {
    if (total == 0) return;
    const auto percent = static_cast<uint16_t>(done * 100 / total);
    if (Reported + Every <= percent) {
      Cursor.DoSteppedProgress(Step, percent);
      Reported = percent;
    }
  }
  void Finish() {
    if (Reported != 100) Cursor.DoSteppedProgress(Step, 100);
    Reported = 100;
  }
};

// Runs a step when the scope ends, also by an error.
template <typename F>
class TAtExit {
 public:
  explicit TAtExit(F step) : Step(std::move(step)) {}
  ~TAtExit() { Step(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  F Step;  // what runs at the end
};

// What the field conversion keeps of each field for the record conversion.
struct TFieldMove {
  uint8_t DataType = 0;
  bool AutoInc = false;
  uint16_t OldOffset = 0;
  uint16_t NewOffset = 0;
  uint16_t DataSize = 0;
  uint8_t BcdDecimals = 0;
};

}  // namespace

void TDataCursor::UpgradeTable(bool sendProgress, bool sendLog) {
  if (IsRemote()) {
    RemoteRequest(REQUEST_UPGRADETABLE, [&](TMessageWriter& w) {
      w.WriteText(TableName);
      w.WriteBool(sendProgress);
      w.WriteBool(sendLog);
    });
    return;
  }
  TDataEngine* engine = GetEngine();
  TDataSession* session = GetSession();
  const bool memory = Directory->IsMemory();
  const std::string folder = Directory->GetDirectory();
  const std::string& dataExt = engine->TableDataExtension;
  const std::string dataPath = folder + ForceFileExt(TableName, dataExt, dataExt);
  const std::string indexPath = folder + ForceFileExt(TableName, dataExt, engine->TableIndexExtension);
  const std::string blobPath = folder + ForceFileExt(TableName, dataExt, engine->TableBlobExtension);
  const std::string name = TableName;
  const uint16_t every = GetProgressPercent();
  const auto upgraded = [&](const std::string& what) {
    DoLog(what + " of " + name + " upgraded to " + "latest table version " + CurrentVersionText);
  };
  // The converted file at converted takes the place of the table's file of that extension.
  const auto swapIn = [&](const std::string& converted, const std::string& extension,
                          const std::string& upgradeExtension) {
    SwapInConverted(engine, memory, converted, folder, folder + ForceFileExt(TableName, dataExt, extension),
                    folder + ForceFileExt(TableName, dataExt, upgradeExtension), extension);
  };

  TUpgradeFile oldData(engine, dataPath, memory);
  oldData.Open();
  const uint64_t oldDataSize = oldData.Size();
  if (oldDataSize < TOldHeaderLayout::Size) RaiseCursorError(VARURU_HEADERCORRUPT);
  std::array<uint8_t, TOldHeaderLayout::Size> old{};
  oldData.Read(0, old.data(), old.size());
  const uint8_t version = old[TOldHeaderLayout::Version];
  if (version == TableFormatVersion) {
    DoLog(name + " is already at the highest " + "table version of " + CurrentVersionText + ", upgrade aborted");
    return;
  }
  if (version > TableFormatVersion) {
    DoLog(name + " is already at a higher " + "table version then the current engine version" + ", upgrade aborted");
    return;
  }
  // The final repair needs a closed, exclusive, writable cursor. Found only after the files were
  // replaced, the table would be left with empty indexes and a record count of 0: it would show
  // no records at all until repaired.
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  DoLog("Upgrade of table " + name + " to version " + CurrentVersionText + " started at " + DateTimeToStr(Now()));

  // ---- Password and header ----
  const bool encrypted = old[TOldHeaderLayout::Encrypted] != 0;
  const TOldHeaderTexts texts = ReadOldHeaderTexts(old.data());
  TDataPassword* password = nullptr;
  if (encrypted) {
    // Known in any letter case; the new table takes the session's spelling.
    while ((password = session->FindPasswordIgnoringCase(texts.Password)) == nullptr)
      if (!session->OnPassword || !session->OnPassword(session)) RaiseCursorError(VARURU_NOTSUFFTABLERIGHTS);
  }
  // A journal left under this table's name belongs to other files: the old ones never had one.
  const std::string journal = TableJournalPath(dataPath);
  if (!memory && os::FileExists(journal) && !DiscardTableJournal(journal)) RaiseCursorError(VARURU_OSEACCES);

  const uint32_t oldRecordLength = GetU16(old.data() + TOldHeaderLayout::RecordLength);
  const uint32_t fieldCount = GetU16(old.data() + TOldHeaderLayout::FieldCount);
  const uint32_t blobFieldCount = GetU16(old.data() + TOldHeaderLayout::BlobFieldCount);
  const uint32_t oldBlockSize = GetU32(old.data() + TOldHeaderLayout::BlobBlockSize);
  const uint32_t nextRecord = GetU32(old.data() + TOldHeaderLayout::NextRecord);
  const uint32_t recordCount = nextRecord > 0 ? nextRecord - 1 : 0;
  const size_t defSize = TOldFieldLayout::Size(version);
  const uint64_t recordsStart = TOldHeaderLayout::Size + uint64_t{fieldCount} * defSize;
  if (fieldCount == 0 || fieldCount > MaxFieldCount || recordsStart > oldDataSize ||
      oldRecordLength < RecordPrefixSize - 16 ||
      (blobFieldCount > 0 && (oldBlockSize <= TOldBlobLayout::BlockHeaderSize || oldBlockSize > MaxBlobBlockSize)))
    RaiseCursorError(VARURU_HEADERCORRUPT);

  std::array<uint8_t, TableHeaderSize> header{};
  ConvertOldHeader(old.data(), engine->SignatureDigest(), header.data());
  header[TTableHeaderLayout::Version] = TableFormatVersion;
  const uint32_t newBlockSize = RoundUp8(oldBlockSize);
  PutU32(header.data() + TDataHeaderLayout::BlobBlockSize, newBlockSize);
  if (version < 4) PutU32(header.data() + TDataHeaderLayout::LastBlobID, blobFieldCount * recordCount);
  if (password != nullptr) {
    const auto block = password->EncryptedDigest();
    std::memcpy(header.data() + TDataHeaderLayout::PasswordBlock, block.data(), block.size());
  }
  const uint32_t localeID = GetU32(header.data() + TDataHeaderLayout::LocaleID);

  TDataDirectory* work = OpenWorkDirectory();
  TAtExit closeWork([&] { session->CloseDataDirectory(work); });
  const std::string workBase = work->GetDirectory() + RemoveFileExt(work->GetTempTableName(), dataExt);
  const bool workMemory = work->IsMemory();

  // ---- Field definitions ----
  std::vector<uint8_t> oldDefs(fieldCount * defSize);
  oldData.Read(TOldHeaderLayout::Size, oldDefs.data(), oldDefs.size());
  if (encrypted) {
    if (version < 4)
      Unscramble(oldDefs.data(), oldDefs.size() % 0x10000, OldDataScrambleKeys);
    else
      Unscramble(oldDefs.data(), oldDefs.size(), OldDataScrambleKeys);
  }
  std::vector<TFieldDefinition> defs(fieldCount);
  std::vector<TFieldMove> moves(fieldCount);
  uint32_t running = RecordPrefixSize;
  {
    TStageProgress progress{*this, "", every};
    // The old texts are read in the table's locale, passed to each conversion: the process's
    // settings stay as they are for the threads reading them meanwhile.
    TFormatSettings standard;
    TDataEngine::UseStandardFormatSettings(localeID, standard);
    for (uint32_t i = 0; i < fieldCount; ++i) {
      using F = TOldFieldLayout;
      const uint8_t* p = oldDefs.data() + i * defSize;
      TFieldDefinition& d = defs[i];
      d.FieldNo = GetU16(p + F::FieldNo);
      d.Name = GetShortString(p + F::Name, F::NameMax);
      d.Description = GetShortString(p + F::Description, F::DescriptionMax);
      d.DataType = p[F::DataType];
      d.SubType = p[F::SubType];
      d.Size = p[F::Size_];
      d.Decimals = p[F::Decimals];
      d.Required = p[F::Required(version)];
      d.Options = version >= 4 ? p[F::OptionByte] : 0;
      d.DefaultValue = GetShortString(p + F::DefaultValue(version), F::TextMax);
      d.MinValue = GetShortString(p + F::MinValue(version), F::TextMax);
      d.MaxValue = GetShortString(p + F::MaxValue(version), F::TextMax);
      if (d.DataType == dtBlob && d.SubType != 0 && d.SubType != stMemo && d.SubType != stGraphic) d.SubType = 0;
      if (version < 4) {
        d.DefaultValue = UpgradeDefaultText(d.DefaultValue, d.DataType, standard);
        d.MinValue = UpgradeDefaultText(d.MinValue, d.DataType, standard);
        d.MaxValue = UpgradeDefaultText(d.MaxValue, d.DataType, standard);
      }
      if (LocaleCompare(0, d.Name, "RecordID", true) == 0 || LocaleCompare(0, d.Name, "RecordHash", true) == 0) {
        DoLog("Field name '" + d.Name + "'" + " is a reserved field name and has been changed to " + "'" + "_" +
              d.Name + "'");
        d.Name = CopyLeft("_" + d.Name, TFieldDefinition::MaxNameLength);
      }
      SetFieldDataSize(d);
      SetFieldDataDecimals(d);
      d.Offset = static_cast<uint16_t>(running);
      d.CompressionLevel = 0;
      TFieldMove& m = moves[i];
      m.DataType = d.DataType;
      m.AutoInc = d.DataType == dtInteger && d.SubType == stAutoInc;
      m.OldOffset = GetU16(p + F::Offset(version));
      m.NewOffset = d.Offset;
      m.DataSize = d.DataSize;
      m.BcdDecimals = version < 3 ? p[F::Decimals] : p[F::StoredDecimals];
      // What the record conversion reads of the old record must lie inside it.
      uint32_t oldBytes = uint32_t{d.DataSize} + 1;
      if (m.AutoInc) oldBytes = d.DataSize;
      else if (d.DataType == dtBlob && version < 4) oldBytes = 5;
      else if (d.DataType == dtBCD && version < 5) oldBytes = 9;
      if (uint32_t{m.OldOffset} + oldBytes > oldRecordLength || running + d.DataSize + 1 > MaxRecordLength)
        RaiseCursorError(VARURU_HEADERCORRUPT);
      running += uint32_t{d.DataSize} + 1;
      progress.Step = "Upgrading field definitions for " + name;
      progress.At(i + 1, fieldCount);
    }
    if (progress.Reported != 100 && !progress.Step.empty()) progress.Finish();
  }
  const uint32_t newRecordLength = RoundUp8(running);
  PutU16(header.data() + TDataHeaderLayout::RecordLength, static_cast<uint16_t>(newRecordLength));

  const std::string newDataPath = workBase + dataExt;
  {
    TUpgradeFile newData(engine, newDataPath, workMemory);
    newData.Create();
    newData.Write(0, header.data(), header.size());
    std::vector<uint8_t> image(fieldCount * TFieldDefinition::ImageSize, 0);
    for (uint32_t i = 0; i < fieldCount; ++i) defs[i].SaveImage(image.data() + i * TFieldDefinition::ImageSize);
    if (password != nullptr) password->EncryptBuffer(image.data(), image.size());
    newData.Write(TableHeaderSize, image.data(), image.size());
    upgraded("Field definitions");

    // ---- Records ----
    TStageProgress progress{*this, "Upgrading records for " + name, every};
    std::vector<uint8_t> oldRecord(oldRecordLength);
    std::vector<uint8_t> record(newRecordLength);
    uint64_t position = TableHeaderSize + uint64_t{fieldCount} * TFieldDefinition::ImageSize;
    for (uint32_t n = 1; n <= recordCount; ++n) {
      oldData.Read(recordsStart + uint64_t{n - 1} * oldRecordLength, oldRecord.data(), oldRecordLength);
      if (encrypted) Unscramble(oldRecord.data(), oldRecord.size(), OldDataScrambleKeys);
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), oldRecord.data(), 9);
      uint32_t blobNo = 0;
      for (const TFieldMove& m : moves) {
        const uint8_t* from = oldRecord.data() + m.OldOffset;
        uint8_t* to = record.data() + m.NewOffset;
        if (m.DataType == dtBlob && version < 5) {
          ++blobNo;
          to[0] = from[0];
          PutU32(to + 1, OffsetToBlock(GetU32(from + 1), oldBlockSize));
          PutU32(to + 5, version == 4 ? GetU32(from + 5) : (n - 1) * blobFieldCount + blobNo);
        } else if (m.DataType == dtBCD && version < 5) {
          to[0] = from[0];
          const std::optional<Currency> value = ScaledIntToCurrency(static_cast<int64_t>(GetU64(from + 1)));
          TBcd bcd;
          if (value && CurrencyToBcd(*value, bcd, m.BcdDecimals) && m.DataSize >= TBcd::Size)
            bcd.ToBytes(std::span<uint8_t, TBcd::Size>(to + 1, TBcd::Size));
          else
            to[0] = 0;  // beyond what the current form holds: null
        } else if (m.AutoInc) {
          to[0] = 1;
          std::memcpy(to + 1, from, m.DataSize);
        } else {
          std::memcpy(to, from, uint32_t{m.DataSize} + 1);
        }
      }
      TMD5Digest hash;
      MD5Buffer(record.data() + RecordPrefixSize, newRecordLength - RecordPrefixSize, hash);
      SetBufferRecordHash(record.data(), hash);
      if (password != nullptr) password->EncryptBuffer(record.data(), record.size());
      newData.Write(position, record.data(), record.size());
      position += newRecordLength;
      progress.At(n, recordCount);
    }
    progress.Finish();
    upgraded(std::to_string(recordCount) + " records");
    newData.FlushAndClose();
  }
  oldData.Close();
  swapIn(newDataPath, dataExt, engine->TableDataUpgradeExtension);

  // ---- Index file ----
  if (engine->FileExists(indexPath, memory)) {
    using I = TOldIndexLayout;
    TUpgradeFile oldIndex(engine, indexPath, memory);
    oldIndex.Open();
    const uint64_t oldIndexSize = oldIndex.Size();
    std::vector<uint8_t> oldHeader(I::HeaderSize(version));
    if (oldIndexSize < oldHeader.size()) RaiseCursorError(VARURU_HEADERCORRUPT);
    oldIndex.Read(0, oldHeader.data(), oldHeader.size());
    if (encrypted) Unscramble(oldHeader.data(), oldHeader.size(), OldDataScrambleKeys);
    const uint32_t secondary = oldHeader[I::SecondaryCount];
    if (secondary > MaxSecondaryIndexes) RaiseCursorError(VARURU_HEADERCORRUPT);

    std::array<uint8_t, TableHeaderSize> indexHeader{};
    PutU32(indexHeader.data() + TTableHeaderLayout::ChangeCount, GetU32(oldHeader.data() + I::ChangeCount));
    indexHeader[TTableHeaderLayout::Version] = TableFormatVersion;
    const auto digest = engine->SignatureDigest();
    std::memcpy(indexHeader.data() + TTableHeaderLayout::Signature, digest.data(), digest.size());
    PutU32(indexHeader.data() + TTableHeaderLayout::FirstFree, 0);
    PutU32(indexHeader.data() + TTableHeaderLayout::NextUnit, 1);
    indexHeader[TIndexHeaderLayout::IndexCount] = static_cast<uint8_t>(secondary);

    constexpr size_t D = IndexDefinitionSize;
    std::vector<uint8_t> slots(IndexSlotCount * D, 0);
    TStageProgress progress{*this, "Upgrading index definitions for " + name, every};
    for (uint32_t n = 0; n <= secondary; ++n) {
      const uint8_t* p = oldHeader.data() + I::Definitions + n * I::DefinitionSize(version);
      uint8_t* s = slots.data() + n * D;
      PutShortString(s, GetShortString(p, I::NameMax), TIndexDefinition::MaxNameLength);
      PutU16(s + 61, version < 3 ? p[I::KeySize] : GetU16(p + I::KeySize));
      const uint8_t descending = p[I::Descending(version)];
      const uint8_t* options = p + I::Options(version);
      s[126] = descending;
      s[127] = options[0];
      s[128] = options[1];
      if (version < 3) {
        s[130] = options[2];
      } else {
        s[129] = options[2];
        s[130] = options[3];
      }
      const uint32_t keyFields = std::min<uint32_t>(s[130], 16);
      for (uint32_t k = 0; k < keyFields; ++k) s[131 + k] = descending;
      for (uint32_t k = 0; k < 16; ++k) PutU16(s + 259 + 2 * k, GetU16(p + I::FieldNumbers(version) + 2 * k));
      if (n > 0) progress.At(n, secondary);
    }
    if (version >= 3 && oldHeader[I::NoPrimaryKey] != 0) {
      uint8_t* s = slots.data();
      std::fill(s, s + D, 0);
      PutU16(s + 61, 5);
      s[128] = 1;
      s[130] = 1;
      PutU16(s + 259, TFieldDefinition::RecordIDNumber);
    }
    uint32_t paramsPage = 0;
    {
      uint8_t* s = slots.data() + TextIndexSlot * D;
      PutShortString(s, TextIndexName, TIndexDefinition::MaxNameLength);
      PutU16(s + 61, 68);
      s[129] = 3;
      if (version == 5) {
        s[130] = oldHeader[I::TextOption];
        for (uint32_t k = 0; k < 16; ++k) PutU16(s + 259 + 2 * k, GetU16(oldHeader.data() + I::TextFields + 2 * k));
        paramsPage = GetU32(oldHeader.data() + I::TextParamsPage);
        if (paramsPage != 0) PutU32(indexHeader.data() + TIndexHeaderLayout::ParamsPages + 4 * TextIndexSlot, 1);
      }
      s[515] = 1;
    }
    const std::string newIndexPath = workBase + engine->TableIndexExtension;
    {
      TUpgradeFile newIndex(engine, newIndexPath, workMemory);
      newIndex.Create();
      auto writeHeader = [&] {
        std::array<uint8_t, TableHeaderSize> image = indexHeader;
        if (password != nullptr) password->EncryptBuffer(image.data(), image.size());
        newIndex.Write(0, image.data(), image.size());
      };
      writeHeader();
      if (password != nullptr) password->EncryptBuffer(slots.data(), slots.size());
      newIndex.Write(TableHeaderSize, slots.data(), slots.size());
      progress.Finish();
      upgraded("Index definitions");
      if (paramsPage != 0) {
        std::vector<uint8_t> page(I::PageSize);
        std::unordered_set<uint32_t> seen;
        uint32_t next = 1;
        for (uint32_t at = paramsPage; at != 0; ++next) {
          // A chain that loops or leaves the file is no chain.
          if (!seen.insert(at).second || (uint64_t{at} + 1) * I::PageSize > oldIndexSize)
            RaiseCursorError(VARURU_HEADERCORRUPT);
          oldIndex.Read(uint64_t{at} * I::PageSize, page.data(), page.size());
          if (encrypted) Unscramble(page.data(), page.size(), OldDataScrambleKeys);
          at = GetU32(page.data() + I::ParamsNextPage);
          if (password != nullptr) password->EncryptBuffer(page.data(), page.size());
          newIndex.Write(TableHeaderSize + IndexDefinitionsSize + uint64_t{next - 1} * NewIndexPageSize, page.data(),
                         page.size());
        }
        PutU32(indexHeader.data() + TTableHeaderLayout::NextUnit, next);
        writeHeader();
      }
      newIndex.FlushAndClose();
    }
    oldIndex.Close();
    swapIn(newIndexPath, engine->TableIndexExtension, engine->TableIndexUpgradeExtension);
  }

  // ---- BLOB file ----
  if (blobFieldCount > 0) {
    using B = TOldBlobLayout;
    TUpgradeFile oldBlob(engine, blobPath, memory);
    oldBlob.Open();
    const uint64_t oldBlobSize = oldBlob.Size();
    std::array<uint8_t, B::HeaderSize> oldHeader{};
    if (oldBlobSize < oldHeader.size()) RaiseCursorError(VARURU_HEADERCORRUPT);
    oldBlob.Read(0, oldHeader.data(), oldHeader.size());
    if (encrypted) Unscramble(oldHeader.data(), oldHeader.size(), OldDataScrambleKeys);
    uint32_t firstFree = GetU32(oldHeader.data() + B::FirstFree);
    uint32_t nextBlock = GetU32(oldHeader.data() + B::NextBlock);
    if (version < 5) {
      firstFree = OffsetToBlock(firstFree, oldBlockSize);
      nextBlock = OffsetToBlock(nextBlock, oldBlockSize);
    }
    std::array<uint8_t, TableHeaderSize> blobHeader{};
    PutU32(blobHeader.data() + TTableHeaderLayout::ChangeCount, GetU32(oldHeader.data() + B::ChangeCount));
    blobHeader[TTableHeaderLayout::Version] = TableFormatVersion;
    const auto digest = engine->SignatureDigest();
    std::memcpy(blobHeader.data() + TTableHeaderLayout::Signature, digest.data(), digest.size());
    PutU32(blobHeader.data() + TTableHeaderLayout::NextUnit, nextBlock);
    upgraded("BLOB header");

    const std::string newBlobPath = workBase + engine->TableBlobExtension;
    {
      TUpgradeFile newBlob(engine, newBlobPath, workMemory);
      newBlob.Create();
      const uint32_t blocks = nextBlock > 0 ? nextBlock - 1 : 0;
      const TBlockRead readOld = [&](uint32_t n, std::vector<uint8_t>& block) {
        block.assign(newBlockSize, 0);
        oldBlob.Read(B::HeaderSize + uint64_t{n - 1} * oldBlockSize, block.data(), oldBlockSize);
        if (encrypted) {
          Unscramble(block.data(), B::BlockHeaderSize, OldDataScrambleKeys);
          Unscramble(block.data() + B::BlockHeaderSize, oldBlockSize - B::BlockHeaderSize, OldDataScrambleKeys);
        }
        if (version < 5) {
          PutU32(block.data(), OffsetToBlock(GetU32(block.data()), oldBlockSize));
          PutU32(block.data() + 4, OffsetToBlock(GetU32(block.data() + 4), oldBlockSize));
        }
      };
      const TBlockWrite writeNew = [&](uint32_t n, std::vector<uint8_t>& block) {
        if (password != nullptr) password->EncryptBuffer(block.data(), block.size());
        newBlob.Write(B::HeaderSize + uint64_t{n - 1} * newBlockSize, block.data(), block.size());
      };
      TStageProgress progress{*this, "Upgrading BLOB blocks for " + name, every};
      std::vector<uint8_t> block;
      for (uint32_t n = 1; n <= blocks; ++n) {
        readOld(n, block);
        writeNew(n, block);
        progress.At(n, blocks);
      }
      if (newBlockSize != oldBlockSize)
        firstFree = RepackBlobChains(blocks, oldBlockSize, newBlockSize, firstFree, readOld, writeNew);
      PutU32(blobHeader.data() + TTableHeaderLayout::FirstFree, firstFree);
      if (password != nullptr) password->EncryptBuffer(blobHeader.data(), blobHeader.size());
      newBlob.Write(0, blobHeader.data(), blobHeader.size());
      progress.Finish();
      upgraded(std::to_string(blocks) + " BLOB blocks");
      newBlob.FlushAndClose();
    }
    oldBlob.Close();
    swapIn(newBlobPath, engine->TableBlobExtension, engine->TableBlobUpgradeExtension);
  }

  RepairTable(false, true, sendProgress, sendLog, true);
  DoLog("Upgrade of table " + name + " to version " + CurrentVersionText + " completed at " + DateTimeToStr(Now()));
  OnSteppedProgress = {};
  OnLog = {};
}
