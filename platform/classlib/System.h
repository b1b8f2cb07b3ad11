// The class library's root declarations: the root object class, the date-time type and the
// plain notification event.
#pragma once

#include <functional>

// Root of the class hierarchy: every object that lists, components and the engine hand
// around as an untyped reference descends from it, so that it can be destroyed through a
// base pointer.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
};

// A date and time: days since 1899-12-30 as the whole part, the time of day as the
// fraction. Before 1899-12-30 the whole part is negative while the fraction still counts
// forward from midnight (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

// A method pointer called with the object that sends the notification.
using TNotifyEvent = std::function<void(TObject* Sender)>;
