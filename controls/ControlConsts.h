// The controls' message texts: what the user or the calling program sees when a control
// refuses something.
#pragma once

// An in-place holder that does not implement IInplaceEditHolderEx.
inline constexpr char SInplaceEditHolderInterface[] = "InplaceEditHolder have to support IInplaceEditHolderEx interface";

// The date-time edit's format errors (the element letter and the position are filled in).
inline constexpr char SElementTooLong[] = "Element in EditFormat: \"%s\" is too long. Pos: %d";
inline constexpr char SInvalidElementLength[] = "Invalid datetime format element length: \"%s\"";
inline constexpr char SDuplicateElement[] = "Duplicating datetime format element: \"%s\"";
// A programmatic text the date-time edit cannot read.
inline constexpr char SInvalidDateTime[] = "Invalid datetime: \"%s\"";

// The calculator's display in error status, and the captions of its equals button.
inline constexpr char SCalculatorError[] = "Error";
inline constexpr char SCalculatorOk[] = "Ok";
inline constexpr char SCalculatorEqual[] = "=";
