// Components with one published property of every kind, for the registry and streaming
// tests (and the component-stream fuzz target).
#pragma once

#include <memory>
#include <string>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Collections.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Rtti.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Variants.h"

namespace testwidgets {

// RegisterWidgets repeats these names in the same order, as it does for TOption, so change both
// places together.
enum TAlign { alNone, alTop, alBottom, alClient };
enum TOption { opBold, opItalic, opUnderline };
using TOptions = TSet<TOption>;

class TFontInfo : public TPersistent {
 public:
  std::string Name = "MS Gothic";
  // The registration names 9 as the default of Size; keep the two equal.
  int Size = 9;
  // Copies both fields from another TFontInfo. Any other source, null included, fails the cast and
  // is left to the base class.
  void Assign(const TObject* source) override {
    if (const auto* f = dynamic_cast<const TFontInfo*>(source)) {
      Name = f->Name;
      Size = f->Size;
      return;
    }
    TPersistent::Assign(source);
  }
};

class TBand : public TCollectionItem {
 public:
  explicit TBand(TCollection* c) : TCollectionItem(c) {}
  std::string Caption;
  int Width = 50;
};

class TWidget : public TComponent {
 public:
  explicit TWidget(TComponent* owner) : TComponent(owner), bands_(this, &CollectionItemClassOf<TBand>) {}

  int Width() const { return width_; }
  // Rejects a negative width before storing, so the old value survives the exception. The
  // registered property uses this setter too.
  void SetWidth(int value) {
    if (value < 0) throw EConvertError("negative width");
    width_ = value;
  }
  int64_t Big = 0;
  std::string Caption;
  bool Visible = true;
  TAlign Align = alNone;
  TOptions Options;
  double Ratio = 0;
  Variant Value;
  int Hidden = 0;  // read-only below
  TFontInfo Font;
  TStringList Lines;
  TOwnedCollection& Bands() { return bands_; }
  const TOwnedCollection& Bands() const { return bands_; }
  // Not owned. Notification clears it when the other widget goes away.
  TWidget* Buddy = nullptr;
  std::string Blob;  // a defined binary property "BlobData"
  // Counts the calls of Loaded, so a test can check how often loading finished.
  int Loads = 0;

  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    // Takes a reader, a writer and a flag that is true only when Blob holds bytes. The lambdas
    // capture this, so they are valid only while the widget lives.
    filer.DefineBinaryProperty(
        "BlobData", [this](TStream& s) {
          // Sized first, because ReadBuffer fills the string's memory in place.
          Blob.assign(static_cast<size_t>(s.Size()), '\0');
          s.ReadBuffer(Blob.data(), Blob.size());
        },
        [this](TStream& s) { s.WriteBuffer(Blob.data(), Blob.size()); }, !Blob.empty());
  }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Without this, Buddy would point to a destroyed widget. The notice is requested by the
    // registered setter; plain assignment to Buddy does not ask for it.
    if (operation == opRemove && component == Buddy) Buddy = nullptr;
  }
  void Loaded() override {
    ++Loads;
    TComponent::Loaded();
  }

 private:
  // Must match the default of 64 given at registration.
  int width_ = 64;
  TOwnedCollection bands_;
};

// A widget subclass that is not registered itself.
class TPlainWidget : public TWidget {
 public:
  using TWidget::TWidget;
};

// Publishes the properties by name. The defaults 9, 50, 64 and true repeat the member initializers
// above, so a fresh object has its default values. Width goes through its getter and setter, while
// most other properties bind straight to the member.
inline void RegisterWidgets() {
  RegisterClass<TFontInfo, TPersistent>("TFontInfo")
      .String("Name", &TFontInfo::Name, &TFontInfo::Name)
      .Integer("Size", &TFontInfo::Size, &TFontInfo::Size)
      .Default(9);
  RegisterClass<TBand, TCollectionItem>("TBand")
      .String("Caption", &TBand::Caption, &TBand::Caption)
      .Integer("Width", &TBand::Width, &TBand::Width)
      .Default(50);
  RegisterClass<TWidget, TComponent>("TWidget")
      .Integer("Width", &TWidget::Width, &TWidget::SetWidth)
      .Default(64)
      .Int64("Big", &TWidget::Big, &TWidget::Big)
      .String("Caption", &TWidget::Caption, &TWidget::Caption)
      .Boolean("Visible", &TWidget::Visible, &TWidget::Visible)
      .Default(true)
      .Enum("Align", {"alNone", "alTop", "alBottom", "alClient"}, &TWidget::Align, &TWidget::Align)
      .Default(int64_t{alNone})
      .Set("Options", {"opBold", "opItalic", "opUnderline"}, &TWidget::Options, &TWidget::Options)
      .Default(int64_t{0})
      .Float("Ratio", &TWidget::Ratio, &TWidget::Ratio)
      .Var("Value", &TWidget::Value, &TWidget::Value)
      .Integer("Hidden", &TWidget::Hidden)
      .Object("Font", &TWidget::Font)
      .Object("Lines", &TWidget::Lines)
      .Object("Bands", [](const TWidget& w) -> const TOwnedCollection& { return w.Bands(); })
      .Reference("Buddy", &TWidget::Buddy, [](TWidget& w, TWidget* buddy) {
        w.Buddy = buddy;
        // Asks the buddy to tell w when it is freed, which is what lets Notification reset the
        // pointer. Null is a legal value and simply clears the link.
        if (buddy != nullptr) buddy->FreeNotification(&w);
      });
}

}  // namespace testwidgets
