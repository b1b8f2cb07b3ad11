// The settings manager reading an arbitrary ini file: texts, numbers, Booleans, fonts, string
// lists, hex streams and a component. Every read ends with defaults or values; no box, crash
// or exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/RegMng.h"
#include "fuzz/ScratchFolder.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSetClasses.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/HeadlessScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static THeadlessScreen* const screen = new THeadlessScreen();
  static const std::string file = fuzzsupport::ScratchFolder("settings_fuzz_") + "settings.ini";
  RegisterDataSetClasses();
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  TRegManager manager(nullptr);
  manager.RegType = rtIni;
  manager.IniFileName = file;
  for (const char* name : {"A", "B", "C"}) {
    TRegItem* item = manager.RegItems()->Add();
    item->Name = name;
    item->Section = "S";
    item->Ident = name;
    item->DefaultValue = "yes";
  }
  for (const char* name : {"A", "B", "C"}) {
    TRegFiler* filer = manager.ItemByName(name);
    (void)filer->ReadString();
    (void)filer->ReadInteger();
    (void)filer->ReadBool();
    TFont font;
    filer->ReadFont(font);
    TStringList lines;
    filer->ReadStrings(lines);
    TMemoryStream stream;
    filer->ReadStream(stream);
    TMemDataSet set(nullptr);
    set.SetName("mem_Fuzz");
    filer->ReadComponent(&set);
  }
  if (!screen->MessageBoxes().empty()) __builtin_trap();
  return 0;
}
