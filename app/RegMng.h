// TRegManager: a component holding named settings (TRegItems of TRegItem: name, section, ident,
// default value) that code reads and writes through the filer it returns from ItemByName, as
// text, number, Boolean, font, string list, stream or whole component, in an ini file
// (rtIni, IniFileName) or in the registry store (rtReg, RegDir; on this system an ini file in
// the user's configuration folder, apppaths::RegistryIniFileName).
//
// Stored forms of ident X in section S: text as it is; integers decimal; Booleans "1"/"0";
// a font as X_FontName, X_FontSize, X_FontColor (colour name or "$00BBGGRR"), X_FontStyle
// (bits: 0 bold, 1 italic, 2 underline, 3 strike-out), X_FontCharset; a string list as
// X_ItemCount and X_Item0, X_Item1, ...; streams and components as HStreamUtils stores them.
//
// No exception leaves the filer for a missing store or item: an error box is shown and the
// call reads defaults or writes nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Collections.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Streams.h"
#include "platform/gui/Graphics.h"

enum TRegType { rtReg, rtIni };

class TRegManager;

class TRegItem : public TCollectionItem {
 public:
  explicit TRegItem(TCollection* collection) : TCollectionItem(collection) {}
  void Assign(const TObject* source) override;

  std::string Name;
  std::string Section;
  std::string Ident;
  std::string DefaultValue;
};

class TRegItems : public TCollection {
 public:
  TRegItems() : TCollection(CollectionItemClassOf<TRegItem>) {}
  TRegItem* Items(int index) const { return static_cast<TRegItem*>(TCollection::Items(index)); }
  TRegItem* Add() { return static_cast<TRegItem*>(TCollection::Add()); }
  // The first item whose Name equals name regardless of single-byte letter case; nullptr.
  TRegItem* FindItem(const std::string& name) const;
};

class TRegFiler {
 public:
  explicit TRegFiler(TRegManager* manager) : manager_(manager) {}
  virtual ~TRegFiler() = default;
  TRegFiler(const TRegFiler&) = delete;
  TRegFiler& operator=(const TRegFiler&) = delete;

  TRegItem* Item() const { return item_; }
  void SetItem(TRegItem* item) { item_ = item; }

  // The primitives: each opens the store for the call.
  virtual void ReadStr(const std::string& section, const std::string& ident, std::string& value,
                       const std::string& defaultValue);
  virtual void WriteStr(const std::string& section, const std::string& ident, const std::string& value);
  virtual bool ReadBool();
  virtual void WriteBool(bool value);
  virtual int32_t ReadInteger();
  virtual void WriteInteger(int32_t value);
  virtual std::string ReadString();
  virtual void WriteString(const std::string& value);
  virtual void ReadFont(TFont& font);
  virtual void WriteFont(const TFont& font);
  virtual void ReadStrings(TStrings& strings);
  virtual void WriteStrings(const TStrings& strings);
  virtual void ReadStream(TStream& stream);
  virtual void WriteStream(TStream& stream);
  virtual void ReadComponent(TComponent* component);
  virtual void WriteComponent(TComponent* component);

 private:
  // The store of one call, or nullptr after the error box.
  std::unique_ptr<class TCustomIniFile> OpenStore();
  bool Ready() const;  // an item is current
  std::string Key(const char* suffix) const;
  void DeleteKey(const std::string& key);
  // The stored line count `count`, bounded by the line keys there are (a damaged count).
  int32_t PresentLineCount(int32_t count);

  TRegItem* item_ = nullptr;  // the current item; not owned (the manager's collection owns it)
  TRegManager* manager_;      // the owner
};

class TRegManager : public TComponent {
 public:
  explicit TRegManager(TComponent* owner);
  ~TRegManager() override;

  // The item of that name with the filer pointed at it; an unknown name shows
  // "[' name '] is invalid." and points the filer at no item.
  TRegFiler* ItemByName(const std::string& name);

  std::string IniFileName;
  std::string RegDir;
  TRegItems* RegItems() const { return regItems_.get(); }
  TRegType RegType = rtReg;

 protected:
  virtual std::unique_ptr<TRegFiler> CreateFiler();

 private:
  std::unique_ptr<TRegItems> regItems_;
  std::unique_ptr<TRegFiler> filer_;
};

// The texts of the settings manager's boxes.
inline constexpr char SRegCannotCreateRegistry[] = "can not create Registry object.";
inline constexpr char SRegCannotCreateIni[] = "can not create Inifile object.";
