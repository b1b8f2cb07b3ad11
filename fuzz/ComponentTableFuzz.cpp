// Damaged table files opened through the table component: the field and index definitions read
// from the closed table, the open (the record-buffer layout from the cursor), a scan reading
// every field, and a locate.
//
// Input: byte 0 picks the file (even: the data file, odd: the index file), then triples of
// (u16 offset, u8 value) written into a sound copy of it; a last odd byte (if any) cuts the
// file at a point in proportion. The table is Code INTEGER (primary), Name STRING(20) with an
// index, Notes memo, holding five records.
// Database errors (component and engine) are the expected outcome of damage; anything else
// (a crash, a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "data/VaruruTable.h"
#include "fuzz/ScratchFolder.h"

namespace {

struct TSound {
  std::string Folder;                    // the scratch folder, with a trailing '/'
  std::vector<uint8_t> Files[2];         // the sound data and index files
  std::unique_ptr<TVARURUDatabase> Database;
};

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TSound& Sound() {
  static TSound* sound = [] {
    auto* s = new TSound;
    s->Folder = fuzzsupport::ScratchFolder("component_fuzz_");
    Engine->SetTableReadLockRetryCount(2);
    Engine->SetTableWriteLockRetryCount(2);
    s->Database = std::make_unique<TVARURUDatabase>(nullptr);
    s->Database->SetDatabaseName("Fuzz");
    s->Database->SetDirectory(s->Folder);
    TVARURUTable t(nullptr);
    t.SetDatabaseName("Fuzz");
    t.SetTableName("Sound");
    t.FieldDefs()->Add("Code", ftInteger, 0, true);
    t.FieldDefs()->Add("Name", ftString, 20);
    t.FieldDefs()->Add("Notes", ftMemo);
    t.IndexDefs()->Add("", "Code", TIndexOptions{ixPrimary, ixUnique});
    t.IndexDefs()->Add("ByName", "Name", {});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 5; ++i) {
      t.Append();
      t.FieldByName("Code")->SetAsInteger(i);
      t.FieldByName("Name")->SetAsString("name" + std::to_string(i));
      t.FieldByName("Notes")->SetAsString(std::string(static_cast<size_t>(i) * 40, 'n'));
      t.Post();
    }
    t.Close();
    s->Database->Close();
    s->Files[0] = ReadFile(s->Folder + "Sound.dat");
    s->Files[1] = ReadFile(s->Folder + "Sound.idx");
    std::filesystem::copy_file(s->Folder + "Sound.blb", s->Folder + "Case.blb");
    return s;
  }();
  return *sound;
}

void Exercise(TVARURUTable& t) {
  t.FieldDefs()->Update();
  t.IndexDefs()->Update();
  t.Open();
  int64_t sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    for (int i = 0; i < t.FieldCount(); ++i) sum += static_cast<int64_t>(t.Fields()->Fields(i)->AsString().size());
  }
  t.Locate("Code", Variant(3), {});
  t.SetIndexName("ByName");
  t.Locate("Name", Variant("name4"), TLocateOptions{loCaseInsensitive, loPartialKey});
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSound& sound = Sound();
  if (size < 1) return 0;
  const int which = data[0] & 1;
  std::vector<uint8_t> files[2] = {sound.Files[0], sound.Files[1]};
  std::vector<uint8_t>& target = files[which];
  size_t at = 1;
  for (; at + 3 <= size && !target.empty(); at += 3) {
    const size_t offset = (static_cast<size_t>(data[at]) | (static_cast<size_t>(data[at + 1]) << 8)) % target.size();
    target[offset] = data[at + 2];
  }
  if (at < size && !target.empty()) target.resize(target.size() * data[at] / 255);
  WriteFile(sound.Folder + "Case.dat", files[0]);
  WriteFile(sound.Folder + "Case.idx", files[1]);
  {
    TVARURUTable t(nullptr);
    t.SetDatabaseName("Fuzz");
    t.SetTableName("Case");
    try {
      Exercise(t);
    } catch (const EDatabaseError&) {
      // The damage was found and reported: what should happen.
    }
  }
  sound.Database->Close();
  return 0;
}
