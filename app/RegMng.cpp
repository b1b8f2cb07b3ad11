/*
 * Carries named settings between the program and an ini-style store. ItemByName looks the name up
 * in the item collection, points the manager's one filer at the item found and returns that filer.
 * The typed text, number, Boolean, font and list calls turn values into strings and pass them
 * through ReadStr and WriteStr, which open a store for each call; streams and components go
 * through HStreamUtils instead. Because the filer is shared, a pointer kept from an earlier
 * ItemByName follows the latest name asked for, so finish with one setting before fetching the
 * next.
 */
#include "app/RegMng.h"

#include "app/AppPaths.h"
#include "app/HStreamUtils.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/NumberText.h"
#include "platform/gui/Colors.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/Forms.h"

namespace {

const char kErrorCaption[] = "Error";

void ErrorBox(const std::string& text) { MessageBox(text, kErrorCaption, MB_ICONERROR | MB_OK); }

bool SameTextAscii(const std::string& a, const std::string& b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

}  // namespace

// ---- TRegItem, TRegItems ----

void TRegItem::Assign(const TObject* source) {
  if (const auto* item = dynamic_cast<const TRegItem*>(source)) {
    Name = item->Name;
    Section = item->Section;
    Ident = item->Ident;
    DefaultValue = item->DefaultValue;
    return;
  }
  // A source of another class is left to the base class, after none of the four texts has been
  // touched.
  TCollectionItem::Assign(source);
}

TRegItem* TRegItems::FindItem(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameTextAscii(Items(i)->Name, name)) return Items(i);
  }
  return nullptr;
}

// ---- TRegFiler ----

std::unique_ptr<TCustomIniFile> TRegFiler::OpenStore() {
  // A missing path shows the box and yields nullptr, so each caller has to test the result before
  // using the store.
  if (manager_->RegType == rtReg) {
    if (manager_->RegDir.empty()) {
      ErrorBox(SRegCannotCreateRegistry);
      return nullptr;
    }
    return std::make_unique<TIniFile>(apppaths::RegistryIniFileName(manager_->RegDir));
  }
  if (manager_->IniFileName.empty()) {
    ErrorBox(SRegCannotCreateIni);
    return nullptr;
  }
  return std::make_unique<TIniFile>(manager_->IniFileName);
}

bool TRegFiler::Ready() const { return item_ != nullptr; }

// Dereferences item_, so callers check Ready() first.
std::string TRegFiler::Key(const char* suffix) const { return item_->Ident + suffix; }

void TRegFiler::DeleteKey(const std::string& key) {
  if (std::unique_ptr<TCustomIniFile> store = OpenStore()) store->DeleteKey(item_->Section, key);
}

int32_t TRegFiler::PresentLineCount(int32_t count) {
  // A count of zero or less opens no store and therefore shows no error box; the answer is then 0,
  // as it is when the store can't be opened.
  std::unique_ptr<TCustomIniFile> store = count > 0 ? OpenStore() : nullptr;
  return store ? HStreamUtils::NumberedKeyCount(*store, item_->Section, Key("_Item"), count) : 0;
}

void TRegFiler::ReadStr(const std::string& section, const std::string& ident, std::string& value,
                        const std::string& defaultValue) {
  // The default goes in first, so value is defined even when the store can't be opened or section
  // or ident is empty.
  value = defaultValue;
  std::unique_ptr<TCustomIniFile> store = OpenStore();
  if (!store || section.empty() || ident.empty()) return;
  value = store->ReadString(section, ident, defaultValue);
}

void TRegFiler::WriteStr(const std::string& section, const std::string& ident, const std::string& value) {
  std::unique_ptr<TCustomIniFile> store = OpenStore();
  if (!store || section.empty() || ident.empty()) return;
  store->WriteString(section, ident, value);
}

std::string TRegFiler::ReadString() {
  if (!Ready()) return std::string();
  std::string value;
  ReadStr(item_->Section, item_->Ident, value, item_->DefaultValue);
  return value;
}

void TRegFiler::WriteString(const std::string& value) {
  if (Ready()) WriteStr(item_->Section, item_->Ident, value);
}

int32_t TRegFiler::ReadInteger() {
  if (!Ready()) return 0;
  // Text that is no number gives 0, whether it was stored or came from DefaultValue.
  return StrToIntDef(ReadString(), 0);
}

void TRegFiler::WriteInteger(int32_t value) { WriteString(std::to_string(value)); }

bool TRegFiler::ReadBool() {
  if (!Ready()) return false;
  // The default may be a word, but the result is parsed as a number below, so it is turned into a
  // digit first: "Yes" becomes "1" and reads as true, while an empty default becomes "0".
  const std::string upper = AnsiUpperCase(item_->DefaultValue);
  const std::string def = (upper == "1" || upper == "TRUE" || upper == "YES") ? "1" : "0";
  std::string value;
  ReadStr(item_->Section, item_->Ident, value, def);
  // Only the low byte decides: 2 and -1 are true, 256 is false.
  return (static_cast<uint32_t>(StrToIntDef(value, 0)) & 0xFF) != 0;
}

void TRegFiler::WriteBool(bool value) { WriteString(value ? "1" : "0"); }

void TRegFiler::ReadFont(TFont& font) {
  if (!Ready()) return;
  const std::string& s = item_->Section;
  std::string value;
  // Each part's default is what the font already has, so a missing key leaves that part unchanged.
  ReadStr(s, Key("_FontName"), value, font.Name());
  font.SetName(value);
  ReadStr(s, Key("_FontSize"), value, std::to_string(font.Size()));
  font.SetSize(StrToIntDef(value, font.Size()));
  ReadStr(s, Key("_FontColor"), value, ColorToString(font.Color()));
  // A colour text that can't be read keeps the present colour, as an unreadable size does above.
  font.SetColor(StringToColor(value).value_or(font.Color()));
  ReadStr(s, Key("_FontStyle"), value, std::to_string(font.Style().Bits()));
  // The mask keeps the four style bits: a stored 19 (16 + 2 + 1) becomes 3, bold and italic. Text
  // that is no number clears all styles.
  font.SetStyle(TFontStyles::FromBits(static_cast<uint32_t>(StrToIntDef(value, 0)) & 0x0F));
  ReadStr(s, Key("_FontCharset"), value, std::to_string(font.Charset()));
  font.SetCharset(static_cast<uint8_t>(StrToIntDef(value, 0)));
}

void TRegFiler::WriteFont(const TFont& font) {
  if (!Ready()) return;
  const std::string& s = item_->Section;
  WriteStr(s, Key("_FontName"), font.Name());
  WriteStr(s, Key("_FontSize"), std::to_string(font.Size()));
  WriteStr(s, Key("_FontColor"), ColorToString(font.Color()));
  WriteStr(s, Key("_FontStyle"), std::to_string(font.Style().Bits()));
  WriteStr(s, Key("_FontCharset"), std::to_string(font.Charset()));
}

void TRegFiler::ReadStrings(TStrings& strings) {
  if (!Ready()) return;
  strings.BeginUpdate();
  // The old lines go before anything is read, so a setting with no stored count leaves the list
  // empty.
  strings.Clear();
  std::string value;
  ReadStr(item_->Section, Key("_ItemCount"), value, "0");
  const int32_t count = PresentLineCount(StrToIntDef(value, 0));
  for (int32_t i = 0; i < count; ++i) {
    ReadStr(item_->Section, Key("_Item") + std::to_string(i), value, "");
    strings.Add(value);
  }
  strings.EndUpdate();
}

void TRegFiler::WriteStrings(const TStrings& strings) {
  if (!Ready()) return;
  std::string value;
  // The old count has to be read before the new one overwrites it, since it tells which line keys
  // are left over.
  ReadStr(item_->Section, Key("_ItemCount"), value, "0");
  const int32_t oldCount = PresentLineCount(StrToIntDef(value, 0));
  // Removes the surplus lines from the top down: with 5 lines stored and 3 to write, _Item4 and
  // then _Item3 go, and the loop at the end overwrites 0 to 2.
  for (int32_t i = oldCount - 1; i >= strings.Count(); --i) DeleteKey(Key("_Item") + std::to_string(i));
  // An empty list leaves no count key either; ReadStrings then takes its default "0" and returns
  // no lines.
  if (strings.Count() == 0) DeleteKey(Key("_ItemCount"));
  if (strings.Count() == 0) return;
  WriteStr(item_->Section, Key("_ItemCount"), std::to_string(strings.Count()));
  for (int i = 0; i < strings.Count(); ++i) WriteStr(item_->Section, Key("_Item") + std::to_string(i), strings.Strings(i));
}

void TRegFiler::ReadStream(TStream& stream) {
  // The store opened here is dropped at once. It serves as the check that a path is set, with the
  // error box if not; HStreamUtils is given the path itself.
  if (!Ready() || !OpenStore()) return;
  if (manager_->RegType == rtReg) {
    HStreamUtils::LoadStreamFromRegistry(stream, manager_->RegDir, item_->Section, item_->Ident);
  } else {
    HStreamUtils::LoadStreamFromIni(stream, manager_->IniFileName, item_->Section, item_->Ident);
  }
}

void TRegFiler::WriteStream(TStream& stream) {
  if (!Ready() || !OpenStore()) return;
  if (manager_->RegType == rtReg) {
    HStreamUtils::SaveStreamToRegistry(stream, manager_->RegDir, item_->Section, item_->Ident);
  } else {
    HStreamUtils::SaveStreamToIni(stream, manager_->IniFileName, item_->Section, item_->Ident);
  }
}

void TRegFiler::ReadComponent(TComponent* component) {
  TMemoryStream stream;
  ReadStream(stream);
  // Nothing stored means an empty stream, and the component keeps its present state.
  if (stream.Size() == 0) return;
  stream.SetPosition(0);
  HStreamUtils::ReadComponentFromStream(stream, component);
}

void TRegFiler::WriteComponent(TComponent* component) {
  if (dynamic_cast<TCustomForm*>(component) != nullptr) return;  // a form is never stored
  TMemoryStream stream;
  HStreamUtils::WriteComponentToStream(component, stream);
  // Writing left the position at the end, so it is set back for the stream to be saved from its
  // first byte.
  stream.SetPosition(0);
  WriteStream(stream);
}

// ---- TRegManager ----

TRegManager::TRegManager(TComponent* owner) : TComponent(owner), regItems_(std::make_unique<TRegItems>()) {
  filer_ = CreateFiler();
}

TRegManager::~TRegManager() = default;

std::unique_ptr<TRegFiler> TRegManager::CreateFiler() { return std::make_unique<TRegFiler>(this); }

TRegFiler* TRegManager::ItemByName(const std::string& name) {
  TRegItem* item = regItems_->FindItem(name);
  if (item == nullptr) ErrorBox("[' " + name + " '] is invalid.");
  // Set even when item is nullptr, so an unknown name can't read or write the item asked for
  // before. The returned filer is still a valid pointer, owned by the manager; its typed reads
  // then give an empty text, 0 or false.
  filer_->SetItem(item);
  return filer_.get();
}
