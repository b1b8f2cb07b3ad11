// The grid in a form stream: its own properties, its column defaults, and its columns (with
// their titles, footers, lists and drop-down settings) when the program customised them. A
// column keeps an assigned value only when it differs from what the grid or the field would
// give it, so that it follows them again after reading.
#include <cmath>
#include <functional>
#include <mutex>

#include "controls/DBGridEx.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Rtti.h"

namespace {

// A form stream may come from a file a person can edit. Sizes and counts beyond what any form
// shows are refused as invalid values rather than handed to the layout's arithmetic.
constexpr int32_t kMaxStreamedPixels = 8191;
// Bounds the counts of footer rows, frozen columns, row lines and title lines, each accepted from
// 0 up to and including 255. The row count of a drop-down list is held to kMaxStreamedPixels
// instead.
constexpr int32_t kMaxStreamedLines = 255;

// Carries no numbers, so a name can only be matched to a TAlignment value by its position:
// reordering the list would give existing forms another alignment. Columns, titles, footers and
// the title defaults share it and so write the same words.
const std::vector<std::string> kAlignmentNames = {"taLeftJustify", "taRightJustify", "taCenter"};

// A setter that refuses a value outside low..high.
template <typename T, typename S>
std::function<void(T&, int32_t)> Within(int32_t low, int32_t high, S set) {
  // The bounds and the setter are captured by value because the returned function outlives this
  // call. Both ends are inclusive: Within(-1, 8191) takes -1 and 8191 and refuses -2 and 8192.
  return [low, high, set](T& o, int32_t v) {
    // Thrown before the setter runs, so a refused value leaves the object as it was.
    if (v < low || v > high) throw EConvertError(SInvalidPropertyValue);
    // std::invoke lets S be a pointer to a member function, as the uses below pass, which a plain
    // call of set(o, v) would not accept.
    std::invoke(set, o, v);
  };
}

// Describes the title of a column. A title's appearance counts as assigned through flags kept by
// its column, so the conditions go through the title to TColumnEx::StoresAssigned. The image
// index, sort index and sort marker have no such condition and are compared with a fixed default.
void RegisterTitleClasses() {
  using T = TColumnTitleEx;
  // Builds the condition for one flag. Column() is followed without a null check, so a title has
  // to belong to a column by the time it is written.
  auto stores = [](TColumnAssignedValue flag) {
    return [flag](const T& t) { return t.Column()->StoresAssigned(flag); };
  };
  // Stored and Default qualify the property named just before them, so a new property must not be
  // put between another one and its condition. Hint has neither.
  RegisterClass<T, TPersistent>("TColumnTitleEx")
      .Enum("Alignment", kAlignmentNames, &T::Alignment, &T::SetAlignment)
      .Stored(stores(avTitleAlignment))
      .String("Caption", &T::Caption, &T::SetCaption)
      .Stored(stores(avTitleCaption))
      .Integer("Color", &T::Color, &T::SetColor)
      .Stored(stores(avTitleColor))
      .Boolean("EndEllipsis", &T::EndEllipsis, &T::SetEndEllipsis)
      .Stored(stores(avTitleEndEllipsis))
      .Object("Font", [](const T& t) { return &const_cast<T&>(t).Font(); })
      .Stored(stores(avTitleFont))
      .String("Hint", &T::Hint, &T::SetHint)
      .Integer("ImageIndex", &T::ImageIndex, &T::SetImageIndex)
      .Default(-1)
      .Enum("Orientation", {"tohHorizontal", "tohVertical"}, &T::Orientation, &T::SetOrientation)
      .Stored(stores(avTitleOrientation))
      .Integer("SortIndex", &T::SortIndex, &T::SetSortIndex)
      .Default(0)
      .Enum("SortMarker", {"smNoneEx", "smDownEx", "smUpEx"}, &T::SortMarker, &T::SetSortMarker)
      .Default(static_cast<int64_t>(smNoneEx))
      .Boolean("TitleButton", &T::TitleButton, &T::SetTitleButton)
      .Stored(stores(avTitleButton))
      .Boolean("ToolTips", &T::ToolTips, &T::SetToolTips)
      .Stored(stores(avTitleToolTips));
}

// Describes one footer of a column. Alignment, colour and font are written when the footer's own
// Assigned methods say so; StoresAssigned is not involved, since it answers for the column and its
// title.
void RegisterFooterClass() {
  using F = TColumnFooterEx;
  // The casts are there because the getters of Alignment, Color and Font are not const. The value
  // type names are matched by position, so a new type has to take the same place in this list and
  // in the enumeration.
  RegisterClass<F, TCollectionItem>("TColumnFooterEx")
      .Enum("Alignment", kAlignmentNames, [](const F& f) { return const_cast<F&>(f).Alignment(); }, &F::SetAlignment)
      .Stored([](const F& f) { return f.AlignmentAssigned(); })
      .Integer("Color", [](const F& f) { return const_cast<F&>(f).Color(); }, &F::SetColor)
      .Stored([](const F& f) { return f.ColorAssigned(); })
      .String("DisplayFormat", &F::DisplayFormat, &F::SetDisplayFormat)
      .Boolean("EndEllipsis", &F::EndEllipsis, &F::SetEndEllipsis)
      .Default(false)
      .String("FieldName", &F::FieldName, &F::SetFieldName)
      .Object("Font", [](const F& f) { return &const_cast<F&>(f).Font(); })
      .Stored([](const F& f) { return f.FontAssigned(); })
      .String("Value", &F::Value, &F::SetValue)
      .Enum("ValueType", {"fvtNon", "fvtSum", "fvtAvg", "fvtCount", "fvtFieldValue", "fvtStaticText"},
            &F::ValueType, &F::SetValueType)
      .Default(static_cast<int64_t>(fvtNon))
      .Boolean("WordWrap", &F::WordWrap, &F::SetWordWrap)
      .Default(false);
}

// Describes the column, the grid's own column class and the column's filter settings. A value that
// falls back on the grid or the field carries a StoresAssigned condition, one with a fixed
// starting value carries a Default, and an object made on demand is asked whether it was made. A
// new property that inherits its value needs a flag and a case in StoresAssigned rather than a
// Default, as the inherited value differs from grid to grid.
void RegisterColumnClasses() {
  using C = TColumnEx;
  auto stores = [](TColumnAssignedValue flag) {
    // The cast is needed because StoresAssigned is not const: it takes the flag out of the column
    // for a moment and puts it back. Writing a form therefore touches the column, which must not
    // be used from another thread meanwhile.
    return [flag](const C& c) { return const_cast<C&>(c).StoresAssigned(flag); };
  };
  // The getters that take a default from the grid or the field are not const.
  auto mut = [](const C& c) -> C& { return const_cast<C&>(c); };
  // The conditions of the objects made on demand ask a Made or IfMade member and not the getter,
  // so that saving a form does not create an empty list merely to look at it. Width and
  // DropDownWidth accept -1 besides the pixel range, while MinWidth and MaxWidth start at 0.
  // NotInKeyListIndex and Tag are passed on without a range check here.
  RegisterClass<C, TCollectionItem>("TColumnEx")
      .Enum("Alignment", kAlignmentNames, [mut](const C& c) { return mut(c).Alignment(); }, &C::SetAlignment)
      .Stored(stores(avAlignment))
      .Boolean("AlwaysShowEditButton", [mut](const C& c) { return mut(c).AlwaysShowEditButton(); },
               &C::SetAlwaysShowEditButton)
      .Stored(stores(avAlwaysShowEditButton))
      .Boolean("AutoDropDown", &C::AutoDropDown, &C::SetAutoDropDown)
      .Stored(stores(avAutoDropDown))
      .Boolean("AutoFitColWidth", &C::AutoFitColWidth, &C::SetAutoFitColWidth)
      .Default(true)
      .Enum("ButtonStyle", {"cbsAuto", "cbsEllipsis", "cbsNone", "cbsUpDown", "cbsDropDown"}, &C::ButtonStyle,
            &C::SetButtonStyle)
      .Default(static_cast<int64_t>(cbsAuto))
      .Boolean("Checkboxes", [mut](const C& c) { return mut(c).Checkboxes(); }, &C::SetCheckboxes)
      .Stored(stores(avCheckboxes))
      .Integer("Color", [mut](const C& c) { return mut(c).Color(); }, &C::SetColor)
      .Stored(stores(avColor))
      .Boolean("DblClickNextVal", &C::DblClickNextVal, &C::SetDblClickNextVal)
      .Stored(stores(avDblClickNextVal))
      .String("DisplayFormat", &C::DisplayFormat, &C::SetDisplayFormat)
      // The lazily made settings are written once the program made them; a fresh one holds
      // only defaults.
      .Object("DropDownBox", [mut](const C& c) { return mut(c).DropDownBox(); })
      .Stored([](const C& c) { return c.DropDownBoxMade(); })
      .Integer("DropDownRows", [](const C& c) { return static_cast<int32_t>(c.DropDownRows()); },
               [](C& c, int32_t v) {
                 // Checked while the value is still signed, because a streamed -1 would become
                 // 4294967295 rows in the cast below. Both 0 and 8191 pass.
                 if (v < 0 || v > kMaxStreamedPixels) throw EConvertError(SInvalidPropertyValue);
                 c.SetDropDownRows(static_cast<uint32_t>(v));
               })
      .Default(7)
      .Boolean("DropDownShowTitles", &C::DropDownShowTitles, &C::SetDropDownShowTitles)
      .Stored(stores(avDropDownShowTitles))
      .Boolean("DropDownSizing", &C::DropDownSizing, &C::SetDropDownSizing)
      .Stored(stores(avDropDownSizing))
      .Object("DropDownSpecRow", [mut](const C& c) { return mut(c).DropDownSpecRow(); })
      .Stored([](const C& c) { return c.DropDownSpecRowMade(); })
      .Integer("DropDownWidth", &C::DropDownWidth, Within<C>(-1, kMaxStreamedPixels, &C::SetDropDownWidth))
      .Default(0)
      .Object("EditButtons", [mut](const C& c) { return mut(c).EditButtons(); })
      .Stored([](const C& c) { return c.EditButtonsIfMade() != nullptr; })
      .String("EditMask", &C::EditMask, &C::SetEditMask)
      .Boolean("EndEllipsis", [mut](const C& c) { return mut(c).EndEllipsis(); }, &C::SetEndEllipsis)
      .Stored(stores(avEndEllipsis))
      .String("FieldName", &C::FieldName, &C::SetFieldName)
      .Object("Font", [mut](const C& c) { return &mut(c).Font(); })
      .Stored(stores(avFont))
      .Object("Footer", &C::Footer)
      .Object("Footers", &C::Footers)
      .Reference("ImageList", &C::ImageList, &C::SetImageList)
      .Enum("ImeMode",
            {"imDisable", "imClose", "imOpen", "imDontCare", "imSAlpha", "imAlpha", "imHira", "imSKata", "imKata",
             "imChinese", "imSHanguel", "imHanguel"},
            [mut](const C& c) { return mut(c).ImeMode(); }, &C::SetImeMode)
      .Stored(stores(avImeMode))
      .String("ImeName", [mut](const C& c) { return mut(c).ImeName(); }, &C::SetImeName)
      .Stored(stores(avImeName))
      .Float("Increment", &C::Increment,
             [](C& c, double v) {
               // Refuses NaN and both infinities. Any finite value passes, zero and negative ones
               // included.
               if (!std::isfinite(v)) throw EConvertError(SInvalidPropertyValue);
               c.SetIncrement(v);
             })
      .Default(1.0)
      .Object("KeyList", [mut](const C& c) { return mut(c).KeyList(); })
      .Stored([](const C& c) { return c.KeyListMade(); })
      .String("LookupDisplayFields", [mut](const C& c) { return mut(c).LookupDisplayFields(); },
              &C::SetLookupDisplayFields)
      .Stored(stores(avLookupDisplayFields))
      .Integer("MaxWidth", &C::MaxWidth, Within<C>(0, kMaxStreamedPixels, &C::SetMaxWidth))
      .Default(0)
      .Integer("MinWidth", &C::MinWidth, Within<C>(0, kMaxStreamedPixels, &C::SetMinWidth))
      .Default(0)
      .Object("MRUList", [mut](const C& c) { return mut(c).MRUList(); })
      .Stored([](const C& c) { return c.MRUListIfMade() != nullptr; })
      .Integer("NotInKeyListIndex", &C::NotInKeyListIndex, &C::SetNotInKeyListIndex)
      .Default(-1)
      .Object("PickList", [mut](const C& c) { return mut(c).PickList(); })
      .Stored([](const C& c) { return c.PickListMade(); })
      .Reference("PopupMenu", &C::PopupMenu, &C::SetPopupMenu)
      .Boolean("ReadOnly", [mut](const C& c) { return mut(c).ReadOnly(); }, &C::SetReadOnly)
      .Stored(stores(avReadOnly))
      .Object("STFilter", &C::STFilter)
      .Int64("Tag", &C::Tag, &C::SetTag)
      .Default(0)
      .Object("Title", &C::Title)
      .Boolean("ToolTips", &C::ToolTips, &C::SetToolTips)
      .Stored(stores(avToolTips))
      .Boolean("Visible", &C::Visible, &C::SetVisible)
      .Default(true)
      .Integer("Width", [mut](const C& c) { return mut(c).Width(); },
               Within<C>(-1, kMaxStreamedPixels, &C::SetWidth))
      .Stored(stores(avWidth))
      .Boolean("WordWrap", [mut](const C& c) { return mut(c).WordWrap(); }, &C::SetWordWrap)
      .Stored(stores(avWordWrap));
  // Adds no properties of its own and takes those of TColumnEx, which is registered first. A
  // property meant for both belongs in the chain above.
  RegisterClass<TDBGridColumnEx, TColumnEx>("TDBGridColumnEx");

  using S = TSTColumnFilterEx;
  // The column hands out its STFilter without a condition, so what reaches the stream is decided
  // by the properties here.
  RegisterClass<S, TPersistent>("TSTColumnFilterEx")
      .String("DataField", &S::DataField, &S::SetDataField)
      .Boolean("Visible", &S::Visible, &S::SetVisible)
      .Default(false);
}

// Describes the values columns take when they have none of their own. Nothing further is consulted
// for the Booleans here, so they can have fixed defaults where the column needs StoresAssigned.
void RegisterColumnDefValuesClasses() {
  using T = TColumnTitleDefValuesEx;
  // Alignment and Color go by their Assigned state, since a fixed default could not tell an unset
  // value from one set to the same. The remaining four are compared with a fixed value.
  RegisterClass<T, TPersistent>("TColumnTitleDefValuesEx")
      .Enum("Alignment", kAlignmentNames, &T::Alignment, &T::SetAlignment)
      .Stored([](const T& t) { return t.AlignmentAssigned(); })
      .Integer("Color", &T::Color, &T::SetColor)
      .Stored([](const T& t) { return t.ColorAssigned(); })
      .Boolean("EndEllipsis", &T::EndEllipsis, &T::SetEndEllipsis)
      .Default(false)
      .Enum("Orientation", {"tohHorizontal", "tohVertical"}, &T::Orientation, &T::SetOrientation)
      .Default(static_cast<int64_t>(tohHorizontal))
      .Boolean("TitleButton", &T::TitleButton, &T::SetTitleButton)
      .Default(false)
      .Boolean("ToolTips", &T::ToolTips, &T::SetToolTips)
      .Default(false);
  using D = TColumnDefValuesEx;
  // Each default has to equal the value a new object starts with. A value equal to its default is
  // left out of the stream and not set on reading, so a mismatch here would bring a changed value
  // back as the starting one.
  RegisterClass<D, TPersistent>("TColumnDefValuesEx")
      .Boolean("AlwaysShowEditButton", &D::AlwaysShowEditButton, &D::SetAlwaysShowEditButton)
      .Default(false)
      .Boolean("AutoDropDown", &D::AutoDropDown, &D::SetAutoDropDown)
      .Default(false)
      .Boolean("DblClickNextVal", &D::DblClickNextVal, &D::SetDblClickNextVal)
      .Default(false)
      .Boolean("DropDownShowTitles", &D::DropDownShowTitles, &D::SetDropDownShowTitles)
      .Default(false)
      .Boolean("DropDownSizing", &D::DropDownSizing, &D::SetDropDownSizing)
      .Default(false)
      .Boolean("EndEllipsis", &D::EndEllipsis, &D::SetEndEllipsis)
      .Default(false)
      .Object("Title", [](const D& d) { return d.Title(); })
      .Boolean("ToolTips", &D::ToolTips, &D::SetToolTips)
      .Default(false);
  RegisterClass<TDBGridExColumnDefValuesEx, TColumnDefValuesEx>("TDBGridExColumnDefValuesEx");
}

// Describes the scroll bars, the totals, the grid's filter and finally the grid that hands them
// out as objects. The columns are not among the properties here: TCustomDBGridEx::DefineProperties
// streams them.
void RegisterGridClass() {
  using B = TDBGridExScrollBar;
  // The vertical bar registered below inherits these three properties. ExtScrollBar is a link to
  // another object and is written only while one is set.
  RegisterClass<B, TPersistent>("TDBGridExScrollBar")
      .Reference("ExtScrollBar", &B::ExtScrollBar, &B::SetExtScrollBar)
      .Stored([](const B& b) { return b.ExtScrollBar() != nullptr; })
      .Boolean("Tracking", &B::Tracking, &B::SetTracking)
      .Default(false)
      .Boolean("Visible", &B::Visible, &B::SetVisible)
      .Default(true);
  // Read after Visible, whose true would set the automatic mode over it.
  RegisterClass<TVertDBGridExScrollBar, B>("TVertDBGridExScrollBar")
      .Enum("VisibleMode", {"sbAlwaysShowEx", "sbNeverShowEx", "sbAutoShowEx"}, &B::VisibleMode, &B::SetVisibleMode)
      .Default(static_cast<int64_t>(sbAutoShowEx));

  // Activated once the grid is loaded.
  using L = TDBGridExSumList;
  RegisterClass<L, TPersistent>("TDBGridExSumList")
      .Boolean("Active", &L::Active, &L::SetActive)
      .Default(false)
      .Boolean("ExternalRecalc", &L::ExternalRecalc, &L::SetExternalRecalc)
      .Default(false)
      .Boolean("VirtualRecords", &L::VirtualRecords, &L::SetVirtualRecords)
      .Default(false);

  using S = TSTDBGridExFilter;
  RegisterClass<S, TPersistent>("TSTDBGridExFilter")
      .Boolean("Local", &S::Local, &S::SetLocal)
      .Default(false)
      .Boolean("Visible", &S::Visible, &S::SetVisible)
      .Default(false);

  using G = TDBGridEx;
  // Used for FooterFont and TitleFont, whose getters are not const.
  auto mut = [](const G& g) -> G& { return const_cast<G&>(g); };
  // The title and footer fonts follow the grid's parent until the program sets them.
  auto ownFonts = [](const G& g) { return !g.ParentFont(); };
  // The set defaults are bit masks in which the first name is bit 0. AllowedOperations 15 =
  // 1+2+4+8 is all four names; AllowedSelections 30 = 2+4+8+16 is everything but gstNon. Options
  // 3325 leaves out only dgAlwaysShowEditor, dgRowSelect, dgAlwaysShowSelection and dgMultiSelect.
  // OptionsEx 97 = 1+32+64 is dghFixed3D, dghHighlightFocus and dghClearSelection. Inserting a
  // name in the middle shifts the later bits and changes what these numbers mean.
  RegisterClass<G, TComponent>("TDBGridEx")
      .Set("AllowedOperations", {"alopInsertEx", "alopUpdateEx", "alopDeleteEx", "alopAppendEx"},
           &G::AllowedOperations, &G::SetAllowedOperations)
      .Default(15)
      .Set("AllowedSelections", {"gstNon", "gstRecordBookmarks", "gstRectangle", "gstColumns", "gstAll"},
           &G::AllowedSelections, &G::SetAllowedSelections)
      .Default(30)
      .Boolean("AutoFitColWidths", &G::AutoFitColWidths, &G::SetAutoFitColWidths)
      .Default(false)
      .Enum("BorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
            &G::BorderStyle, &G::SetBorderStyle)
      .Default(static_cast<int64_t>(bsSingle))
      .Integer("Color", &G::Color, &G::SetColor)
      .Default(static_cast<int32_t>(clWindow))
      .Object("ColumnDefValues", &G::ColumnDefValues)
      .Reference("DataSource", &G::DataSource, &G::SetDataSource)
      .Boolean("DefaultDrawing", &G::DefaultDrawing, &G::SetDefaultDrawing)
      .Default(true)
      .Boolean("DrawMemoText", &G::DrawMemoText, &G::SetDrawMemoText)
      .Default(false)
      .Set("EditActions", {"geaCutEx", "geaCopyEx", "geaPasteEx", "geaDeleteEx", "geaSelectAllEx"}, &G::EditActions,
           &G::SetEditActions)
      .Default(0)
      .Integer("FixedColor", &G::FixedColor, &G::SetFixedColor)
      .Default(static_cast<int32_t>(clBtnFace))
      .Boolean("Flat", &G::Flat, &G::SetFlat)
      .Default(false)
      .Integer("FooterColor", &G::FooterColor, &G::SetFooterColor)
      .Default(static_cast<int32_t>(clWindow))
      .Object("FooterFont", [mut](const G& g) { return &mut(g).FooterFont(); })
      .Stored(ownFonts)
      .Integer("FooterRowCount", &G::FooterRowCount, Within<G>(0, kMaxStreamedLines, &G::SetFooterRowCount))
      .Default(0)
      .Integer("FrozenCols", &G::FrozenCols, Within<G>(0, kMaxStreamedLines, &G::SetFrozenCols))
      .Default(0)
      .Object("HorzScrollBar", &G::HorzScrollBar)
      .Integer("MinAutoFitWidth", &G::MinAutoFitWidth, Within<G>(0, kMaxStreamedPixels, &G::SetMinAutoFitWidth))
      .Default(0)
      .Set("Options",
           {"dgEditing", "dgAlwaysShowEditor", "dgTitles", "dgIndicator", "dgColumnResize", "dgColLines",
            "dgRowLines", "dgTabs", "dgRowSelect", "dgAlwaysShowSelection", "dgConfirmDelete", "dgCancelOnExit",
            "dgMultiSelect"},
           &G::Options, &G::SetOptions)
      .Default(3325)
      .Set("OptionsEx",
           {"dghFixed3D", "dghFrozen3D", "dghFooter3D", "dghData3D", "dghResizeWholeRightPart",
            "dghHighlightFocus", "dghClearSelection", "dghFitRowHeightToText", "dghAutoSortMarking",
            "dghMultiSortMarking", "dghEnterAsTab", "dghTraceColSizing", "dghIncSearch", "dghPreferIncSearch",
            "dghRowHighlight", "dghDblClickOptimizeColWidth"},
           &G::OptionsEx, &G::SetOptionsEx)
      .Default(97)
      // Without it a grid read back would take its parent's font over the fonts it kept.
      .Boolean("ParentFont", &G::ParentFont, &G::SetParentFont)
      .Default(true)
      .Boolean("ReadOnly", &G::ReadOnly, &G::SetReadOnly)
      .Default(false)
      .Integer("RowHeight", &G::RowHeight, Within<G>(0, kMaxStreamedPixels, &G::SetRowHeight))
      .Default(0)
      .Integer("RowLines", &G::RowLines, Within<G>(0, kMaxStreamedLines, &G::SetRowLines))
      .Default(0)
      .Boolean("RowSizingAllowed", &G::RowSizingAllowed, &G::SetRowSizingAllowed)
      .Default(false)
      .Boolean("SortLocal", &G::SortLocal, &G::SetSortLocal)
      .Default(false)
      .Object("STFilter", &G::STFilter)
      .Object("SumList", &G::SumList)
      .Object("TitleFont", [mut](const G& g) { return &mut(g).TitleFont(); })
      .Stored(ownFonts)
      .Integer("TitleHeight", &G::TitleHeight, Within<G>(0, kMaxStreamedPixels, &G::SetTitleHeight))
      .Default(0)
      .Reference("TitleImages", &G::TitleImages, &G::SetTitleImages)
      .Integer("TitleLines", &G::TitleLines, Within<G>(0, kMaxStreamedLines, &G::SetTitleLines))
      .Default(0)
      .Boolean("UseMultiTitle", &G::UseMultiTitle, &G::SetUseMultiTitle)
      .Default(false)
      .Object("VertScrollBar", &G::VertScrollBar)
      .Integer("VTitleMargin", &G::VTitleMargin,
               Within<G>(-kMaxStreamedPixels, kMaxStreamedPixels, &G::SetVTitleMargin))
      .Default(10);
}

}  // namespace

// Has to run before a grid is streamed. It may be called repeatedly and from several threads: once
// a call has registered the classes, later ones return without doing it again.
void RegisterDBGridExClasses() {
  static std::once_flag once;
  // Callers arriving during the first run wait until it ends. If a registration throws, the flag
  // stays unset and the next call starts over from the font class.
  std::call_once(once, [] {
    // Fonts, edit buttons and drop-down settings are handed out as objects by the column, so their
    // classes go in ahead of it, as do the titles and footers that follow.
    RegisterFontClass();
    RegisterEditButtonClasses();
    RegisterDropDownSettingsClasses();
    RegisterTitleClasses();
    RegisterFooterClass();
    RegisterColumnClasses();
    RegisterColumnDefValuesClasses();
    RegisterGridClass();
  });
}

// Tells the writer whether an assigned value is worth keeping. It reads the value through the
// ordinary getter, clears the flag so that the same getter falls back on the grid or the field,
// reads again and restores the flag. With a width assigned as 80 and a fallback of 64 the answer
// is true; assigned as 64 it is false. This works only for getters that look at the flag on each
// call and do not cache their result.
bool TColumnEx::StoresAssigned(TColumnAssignedValue flag) {
  // Besides answering for unassigned values, this guarantees that the flag is set when differs
  // runs, so putting it back with Include restores exactly the former state.
  if (!assigned_.Contains(flag)) return false;
  // Written whenever assigned, without a comparison, so a font equal to the one the column would
  // inherit is still kept.
  if (flag == avFont || flag == avTitleFont || flag == avCheckboxes) return true;
  // The value read with the flag, and again as the column would show it without.
  auto differs = [&](auto read) {
    // Held as a copy, since auto drops a reference: the second read must not be able to change it.
    const auto own = read();
    // From here until Include the column presents itself as if the value had never been assigned,
    // so nothing else may read or save it in between.
    assigned_.Exclude(flag);
    try {
      const auto byDefault = read();
      assigned_.Include(flag);
      return !(own == byDefault);
    } catch (...) {
      // Without this, a getter that throws would leave the flag cleared: the column would show the
      // inherited value and the next save would drop the assigned one.
      assigned_.Include(flag);
      throw;
    }
  };
  // The title's values are read through the title, but their flags are in this column's assigned_,
  // which is why differs can switch them from here. The pointer is only borrowed from title_.
  TColumnTitleEx* t = title_.get();
  // Each flag must be paired with the getter that consults that very flag. With another getter
  // both reads would give the same value, and the assigned one would silently be left out of the
  // form.
  switch (flag) {
    case avColor: return differs([this] { return Color(); });
    case avWidth: return differs([this] { return Width(); });
    case avAlignment: return differs([this] { return Alignment(); });
    case avReadOnly: return differs([this] { return ReadOnly(); });
    case avTitleColor: return differs([t] { return t->Color(); });
    case avTitleCaption: return differs([t] { return t->Caption(); });
    case avTitleAlignment: return differs([t] { return t->Alignment(); });
    case avTitleButton: return differs([t] { return t->TitleButton(); });
    case avTitleEndEllipsis: return differs([t] { return t->EndEllipsis(); });
    case avTitleToolTips: return differs([t] { return t->ToolTips(); });
    case avTitleOrientation: return differs([t] { return t->Orientation(); });
    case avImeMode: return differs([this] { return ImeMode(); });
    case avImeName: return differs([this] { return ImeName(); });
    case avWordWrap: return differs([this] { return WordWrap(); });
    case avLookupDisplayFields: return differs([this] { return LookupDisplayFields(); });
    case avAlwaysShowEditButton: return differs([this] { return AlwaysShowEditButton(); });
    case avEndEllipsis: return differs([this] { return EndEllipsis(); });
    case avAutoDropDown: return differs([this] { return AutoDropDown(); });
    case avDblClickNextVal: return differs([this] { return DblClickNextVal(); });
    case avToolTips: return differs([this] { return ToolTips(); });
    case avDropDownSizing: return differs([this] { return DropDownSizing(); });
    case avDropDownShowTitles: return differs([this] { return DropDownShowTitles(); });
    // A flag without a case is written whenever it is assigned, which can put a redundant value in
    // the form but does not lose one.
    default: return true;
  }
}

// Adds the columns, a collection rather than a single value, to the properties that
// RegisterGridClass describes.
void TCustomDBGridEx::DefineProperties(TFiler& filer) {
  // The base class goes first, so its entries stay ahead of the columns.
  TCustomGrid::DefineProperties(filer);
  // The last argument decides about writing: columns in any state other than customised are left
  // out of the form. The reader is supplied regardless of that state. Both functions capture this
  // and use columns_ when they are called, so the grid must live until the filer is done with
  // them.
  filer.DefineProperty(
      "Columns", [this](TReader& reader) { reader.ReadCollection(*columns_); },
      [this](TWriter& writer) { writer.WriteCollection(*columns_); }, columns_->State() == cstCustomized);
}
