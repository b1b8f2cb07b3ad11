// TCryptoContext: the crypto context of one key, made by TDataEngine::InitCrypto and owned by
// whoever holds it (a table's password, a server connection, the server configuration); it is
// freed with its holder. It holds either the engine's own Blowfish context (4184 bytes, see
// Blowfish.h) or the opaque block that the application's OnCryptoInit hook made.
//
// Ownership of a hook's block: a block given with a size above 0 is handed over (the hook
// allocates it with std::malloc, or anything std::free releases) and the context frees it with
// std::free; Clone copies its bytes, as the server copies one context per connection, so a
// hook whose block points at other memory must make such a copy safe itself. A block given
// with size 0 stays the hook's: the context only passes it on, never frees it, and a clone
// passes on the same block.
//
// Not for two threads at once: the chaining vector changes with every block, so a holder that
// shares a context serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/core/Blowfish.h"

class TCryptoContext {
 public:
  TCryptoContext() = default;  // no context
  TCryptoContext(TCryptoContext&&) noexcept = default;
  TCryptoContext& operator=(TCryptoContext&&) noexcept = default;
  TCryptoContext(const TCryptoContext&) = delete;
  TCryptoContext& operator=(const TCryptoContext&) = delete;

  // A zero-filled Blowfish context keyed with key (at least one byte), without initial vector.
  static TCryptoContext MakeBlowfish(const uint8_t* key, size_t keyLength);
  // Takes over a block that a crypto hook allocated with std::malloc (size above 0), or passes
  // on one the hook keeps (size 0); block may be null.
  static TCryptoContext AdoptHookBlock(void* block, size_t size);

  // A context of its own with the same bytes: the same key and the same chaining state.
  TCryptoContext Clone() const;

  void* Data() const;   // what the hooks receive; null for no context
  size_t Size() const;  // 4184 for Blowfish, else the size the hook gave
  bool Empty() const { return Data() == nullptr; }

  // The context the built-in cipher works on, or null when there is none: the engine's own, or
  // a hook's block of exactly a Blowfish context's size (a hook that keys Blowfish its own way
  // and leaves the block work to the engine). Never a block of any other size, which the
  // cipher would overrun.
  TBlowfishContext* Blowfish() const;

 private:
  struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<TBlowfishContext> OwnBlowfish;  // the engine's own context, or null
  std::unique_ptr<void, TFree> HookBlock;         // a hook's block handed over, or null
  size_t HookSize = 0;                            // bytes of HookBlock as the hook gave them
  void* KeptBlock = nullptr;                      // a block the hook keeps (given with size 0)
};
