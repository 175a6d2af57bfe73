/*
 * Gives typed pointers into a ScheduleInfo record by field identifier. Each public accessor passes
 * its expected type to FieldAt, which looks the field up in the descriptor table and returns
 * nullptr for an unknown identifier or a type mismatch. Otherwise it returns the record's address
 * plus the field's byte offset.
 */
#include "hostsharedsource/HssVA/schedule_info_fields.h"

namespace {

// ScheduleInfo is standard layout, so a byte offset addresses a field.
template <typename T>
T* FieldAt(ScheduleInfo& info, ScheduleInfoField field, ScheduleFieldType type) {
  // DescribeScheduleInfoField indexes the table unchecked, so an identifier cast from an
  // out-of-range integer must stop here.
  if (static_cast<size_t>(field) >= kScheduleInfoFieldCount) {
    return nullptr;
  }
  const ScheduleInfoFieldDesc& desc = DescribeScheduleInfoField(field);
  // For example, ScheduleInfoInteger on bGMTTime (kBoolean) gives nullptr.
  if (desc.type != type) {
    return nullptr;
  }
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&info) + desc.offset);
}

}  // namespace

bool* ScheduleInfoBoolean(ScheduleInfo& info, ScheduleInfoField field) {
  return FieldAt<bool>(info, field, ScheduleFieldType::kBoolean);
}

int32_t* ScheduleInfoInteger(ScheduleInfo& info, ScheduleInfoField field) {
  return FieldAt<int32_t>(info, field, ScheduleFieldType::kInteger);
}

wchar_t* ScheduleInfoText(ScheduleInfo& info, ScheduleInfoField field) {
  return FieldAt<wchar_t>(info, field, ScheduleFieldType::kText);
}
