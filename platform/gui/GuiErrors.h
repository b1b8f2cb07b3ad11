// The exception classes of the screen layer.
#pragma once

#include "platform/classlib/SysUtils.h"

// An operation that the control's state does not allow ("Cannot focus a disabled or invisible
// window", "Control '%s' has no parent window", "Invalid ImageList Index").
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A system resource that cannot be had ("Cannot load cursor resource").
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// A named resource that the program does not carry ("Resource %s not found").
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

// A bitmap or image that is not valid or cannot be made ("Bitmap image is not valid").
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// Drawing on a canvas that cannot draw.
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// The clipboard refused an operation.
class EClipboardException : public Exception {
 public:
  using Exception::Exception;
};
