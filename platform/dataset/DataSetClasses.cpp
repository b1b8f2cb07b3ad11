/*
 * Registers the data set, data source and field classes with the run-time type registry, giving
 * each its base class and its named properties with their getters and setters. All of it happens
 * in a single function guarded by a once flag, so repeated or concurrent calls register everything
 * one time. In each chain, a default or stored condition applies to the property named just before
 * it. A class whose base is also registered here comes after that base and lists only what it adds
 * or redefines.
 */
#include "platform/dataset/DataSetClasses.h"

#include <mutex>

#include "platform/classlib/Rtti.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"

void RegisterDataSetClasses() {
  static std::once_flag once;
  // Concurrent callers wait until the running registration ends, so the classes are present when
  // any call returns normally. If the registration throws, the flag stays unset and a later call
  // runs it again from the first class.
  std::call_once(once, [] {
    RegisterClass<TDataSet, TComponent>("TDataSet")
        .Boolean("Active", &TDataSet::Active, &TDataSet::SetActive)
        .Default(false)
        .Boolean("AutoCalcFields", &TDataSet::AutoCalcFields, &TDataSet::SetAutoCalcFields)
        .Default(true)
        .String("Filter", &TDataSet::Filter, &TDataSet::SetFilterText)
        .Boolean("Filtered", &TDataSet::Filtered, &TDataSet::SetFiltered)
        .Default(false);
    // Adds the master-detail link and ReadOnly to what TDataSet registers. MasterSource is a
    // reference to another object, while both field lists are plain text.
    RegisterClass<TMemDataSet, TDataSet>("TMemDataSet")
        .Reference("MasterSource", &TMemDataSet::MasterSource, &TMemDataSet::SetMasterSource)
        .String("MasterFields", &TMemDataSet::MasterFields, &TMemDataSet::SetMasterFields)
        .String("DetailFields", &TMemDataSet::DetailFields, &TMemDataSet::SetDetailFields)
        .Boolean("ReadOnly", &TMemDataSet::ReadOnly, &TMemDataSet::SetReadOnly)
        .Default(false);
    // Both flags default to true, unlike Active and Filtered on the data set, so here it is the
    // value false that departs from the default.
    RegisterClass<TDataSource, TComponent>("TDataSource")
        .Boolean("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit)
        .Default(true)
        .Reference("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet)
        .Boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled)
        .Default(true);

    // Properties common to all field classes. The enum names are given without numbers, so their
    // order must match the enumerators' values. DisplayLabel counts as stored only if it differs
    // from the field name: a field "Price" labelled "Price" is not stored, one labelled "Unit
    // price" is. Size is left out here, because the classes that offer it declare different
    // defaults.
    RegisterClass<TField, TComponent>("TField")
        .Enum("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"}, &TField::Alignment, &TField::SetAlignment)
        .String("DefaultExpression", &TField::DefaultExpression, &TField::SetDefaultExpression)
        .String("DisplayLabel", [](const TField& f) { return f.DisplayLabel(); }, &TField::SetDisplayLabel)
        .Stored([](const TField& f) { return f.DisplayLabel() != f.FieldName(); })
        .Integer("DisplayWidth", &TField::DisplayWidth, &TField::SetDisplayWidth)
        .String("EditMask", &TField::EditMask, &TField::SetEditMask)
        .String("FieldName", &TField::FieldName, &TField::SetFieldName)
        .Enum("FieldKind", {"fkData", "fkCalculated", "fkLookup", "fkInternalCalc", "fkAggregate"}, &TField::FieldKind,
              &TField::SetFieldKind)
        .Default(static_cast<int64_t>(fkData))
        .String("KeyFields", &TField::KeyFields, &TField::SetKeyFields)
        .Boolean("LookupCache", &TField::LookupCache, &TField::SetLookupCache)
        .Default(false)
        .Reference("LookupDataSet", &TField::LookupDataSet, &TField::SetLookupDataSet)
        .String("LookupKeyFields", &TField::LookupKeyFields, &TField::SetLookupKeyFields)
        .String("LookupResultField", &TField::LookupResultField, &TField::SetLookupResultField)
        .String("Origin", &TField::Origin, &TField::SetOrigin)
        .Boolean("ReadOnly", &TField::ReadOnly, &TField::SetReadOnly)
        .Default(false)
        .Boolean("Required", &TField::Required, &TField::SetRequired)
        .Default(false)
        .Boolean("Visible", &TField::Visible, &TField::SetVisible)
        .Default(true);
    // Size uses the accessors of TField but is registered per class with its own default: 20 here,
    // 4 for TBCDField, 16 for TBinaryField and 0 for TBlobField. A changed default must be made at
    // the class concerned.
    RegisterClass<TStringField, TField>("TStringField")
        .Boolean("FixedChar", &TStringField::FixedChar, &TStringField::SetFixedChar)
        .Default(false)
        .Integer("Size", &TField::Size, &TField::SetSize)
        .Default(20);
    RegisterClass<TWideStringField, TStringField>("TWideStringField");
    RegisterClass<TGuidField, TStringField>("TGuidField");
    // The two format strings sit on the common numeric base, so the integer, float and BCD classes
    // below do not repeat them.
    RegisterClass<TNumericField, TField>("TNumericField")
        .String("DisplayFormat", &TNumericField::DisplayFormat, &TNumericField::SetDisplayFormat)
        .String("EditFormat", &TNumericField::EditFormat, &TNumericField::SetEditFormat);
    // The limits default to 0. The narrower and auto-increment classes that follow add no
    // properties of their own.
    RegisterClass<TIntegerField, TNumericField>("TIntegerField")
        .Integer("MaxValue", &TIntegerField::MaxValue, &TIntegerField::SetMaxValue)
        .Default(0)
        .Integer("MinValue", &TIntegerField::MinValue, &TIntegerField::SetMinValue)
        .Default(0);
    RegisterClass<TSmallintField, TIntegerField>("TSmallintField");
    RegisterClass<TWordField, TIntegerField>("TWordField");
    RegisterClass<TAutoIncField, TIntegerField>("TAutoIncField");
    // Derives from TNumericField rather than TIntegerField, so it registers its own limits. They
    // go through Int64, and the defaults are typed int64_t to match.
    RegisterClass<TLargeintField, TNumericField>("TLargeintField")
        .Int64("MaxValue", &TLargeintField::MaxValue, &TLargeintField::SetMaxValue)
        .Default(int64_t{0})
        .Int64("MinValue", &TLargeintField::MinValue, &TLargeintField::SetMinValue)
        .Default(int64_t{0});
    // MaxValue and MinValue carry no default here, unlike the limits of the integer classes.
    RegisterClass<TFloatField, TNumericField>("TFloatField")
        .Boolean("Currency", &TFloatField::Currency, &TFloatField::SetCurrency)
        .Default(false)
        .Float("MaxValue", &TFloatField::MaxValue, &TFloatField::SetMaxValue)
        .Float("MinValue", &TFloatField::MinValue, &TFloatField::SetMinValue)
        .Integer("Precision", &TFloatField::Precision, &TFloatField::SetPrecision)
        .Default(15);
    // Registers Currency a second time with the same TFloatField accessors, only to turn the
    // default from false to true. The other float properties are not repeated.
    RegisterClass<TCurrencyField, TFloatField>("TCurrencyField")
        .Boolean("Currency", &TFloatField::Currency, &TFloatField::SetCurrency)
        .Default(true);
    // This class is not a TFloatField, so Currency and Precision are registered anew with its own
    // accessors. Precision defaults to 0 here, against 15 for floats.
    RegisterClass<TBCDField, TNumericField>("TBCDField")
        .Boolean("Currency", &TBCDField::Currency, &TBCDField::SetCurrency)
        .Default(false)
        .Integer("Precision", &TBCDField::Precision, &TBCDField::SetPrecision)
        .Default(0)
        .Integer("Size", &TField::Size, &TField::SetSize)
        .Default(4);
    // The only text property in this function with a default: both display texts in one string,
    // separated by a semicolon.
    RegisterClass<TBooleanField, TField>("TBooleanField")
        .String("DisplayValues", &TBooleanField::DisplayValues, &TBooleanField::SetDisplayValues)
        .Default(Variant("True;False"));
    // DisplayFormat is declared separately because date and time fields do not descend from
    // TNumericField. There is no EditFormat, and the date-only and time-only classes add nothing
    // further.
    RegisterClass<TDateTimeField, TField>("TDateTimeField")
        .String("DisplayFormat", &TDateTimeField::DisplayFormat, &TDateTimeField::SetDisplayFormat);
    RegisterClass<TDateField, TDateTimeField>("TDateField");
    RegisterClass<TTimeField, TDateTimeField>("TTimeField");
    RegisterClass<TBinaryField, TField>("TBinaryField").Integer("Size", &TField::Size, &TField::SetSize).Default(16);
    RegisterClass<TBytesField, TBinaryField>("TBytesField");
    RegisterClass<TVarBytesField, TBinaryField>("TVarBytesField");
    // Size defaults to 0, and the memo and graphic classes below register nothing beyond their
    // base.
    RegisterClass<TBlobField, TField>("TBlobField").Integer("Size", &TField::Size, &TField::SetSize).Default(0);
    RegisterClass<TMemoField, TBlobField>("TMemoField");
    RegisterClass<TGraphicField, TBlobField>("TGraphicField");
  });
}
