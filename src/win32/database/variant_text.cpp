// The text of one cell of a database answer, by the value's variant type.
#include "core/format.h"
#include "win32/database/database.h"
#include "win32/database/value_text.h"

namespace korvel::win32 {

std::string variantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return "";
    case VT_R4:
      return floatValue(v.fltVal, 32);
    case VT_R8:
      return floatValue(v.dblVal, 64);
    case VT_CY:
      return currencyValue(v.cyVal.int64);
    case VT_DATE:
      return dateValue(v.date);
    case VT_BSTR:
      return textValue(BstrText(v.bstrVal));
    case VT_BOOL:
      return v.boolVal != 0 ? "True" : "False";
    case VT_DECIMAL:
      return decimalValue(v.decVal.Hi32, v.decVal.Lo64, v.decVal.scale, (v.decVal.sign & 0x80) != 0);
    case VT_ARRAY | VT_UI1:
      return core::Format("<%d bytes>", ArrayDimSize(v.parray, 1));
    case VT_I2:
      return std::to_string(v.iVal);
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_I1:
      return std::to_string(static_cast<int>(static_cast<signed char>(v.cVal)));
    case VT_UI1:
      return std::to_string(v.bVal);
    case VT_UI2:
      return std::to_string(v.uiVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_I8:
      return std::to_string(v.llVal);
    case VT_UI8:
      return std::to_string(v.ullVal);
    case VT_INT:
      return std::to_string(v.intVal);
    case VT_UINT:
      return std::to_string(v.uintVal);
    case VT_INT_PTR:
      if constexpr (sizeof(void*) == 8) return std::to_string(v.llVal);
      return std::to_string(v.intVal);
    case VT_UINT_PTR:
      if constexpr (sizeof(void*) == 8) return std::to_string(v.ullVal);
      return std::to_string(v.uintVal);
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // An object's address says nothing to the service; its kind does.
      return v.vt == VT_DISPATCH ? "<object IDispatch>" : "<object IUnknown>";
    default:
      return core::Format("<VT %d>", v.vt);
  }
}

}  // namespace korvel::win32
