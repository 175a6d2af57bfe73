// Reading and writing the agent's get/put properties by member pointer, for
// the bridge's task transfer. Every BSTR that crosses is freed here.
#pragma once

#include <string>

#include "agent/agt_scheduler_interfaces.h"
#include "platform/bstr.h"

namespace agt_props {

// A 32-bit value, or `fallback` when the get fails.
template <class I>
LONG GetLong(I* object, HRESULT (I::*get)(LONG*), LONG fallback = 0) {
  LONG value = 0;
  return SUCCEEDED((object->*get)(&value)) ? value : fallback;
}

// A 16-bit value widened with its sign, or 0 when the get fails.
template <class I>
LONG GetShort(I* object, HRESULT (I::*get)(SHORT*)) {
  SHORT value = 0;
  return SUCCEEDED((object->*get)(&value)) ? static_cast<LONG>(value) : 0;
}

// A boolean (any non-zero value), false when the get fails.
template <class I>
bool GetBool(I* object, HRESULT (I::*get)(LONG*)) {
  return GetLong(object, get) != 0;
}

// A text into *text (emptied on failure); returns the get's result.
template <class I>
HRESULT GetText(I* object, HRESULT (I::*get)(BSTR*), std::wstring* text) {
  platform::Bstr value;
  const HRESULT result = (object->*get)(value.Receive());
  if (SUCCEEDED(result)) {
    text->assign(value.view());
  } else {
    text->clear();
  }
  return result;
}

// Puts; each returns true when the put did not fail.
template <class I>
bool PutLong(I* object, HRESULT (I::*put)(LONG), LONG value) {
  return SUCCEEDED((object->*put)(value));
}
template <class I>
bool PutShort(I* object, HRESULT (I::*put)(SHORT), LONG value) {
  return SUCCEEDED((object->*put)(static_cast<SHORT>(value)));
}
// One byte widened to 32 bits: 1 or 0.
template <class I>
bool PutBool(I* object, HRESULT (I::*put)(LONG), bool value) {
  return SUCCEEDED((object->*put)(value ? 1 : 0));
}
template <class I>
bool PutText(I* object, HRESULT (I::*put)(BSTR), const std::wstring& value) {
  platform::Bstr text(value);
  return SUCCEEDED((object->*put)(text.get()));
}
template <class I>
bool PutText(I* object, HRESULT (I::*put)(BSTR), const wchar_t* value) {
  platform::Bstr text(value);
  return SUCCEEDED((object->*put)(text.get()));
}

}  // namespace agt_props
