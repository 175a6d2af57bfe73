// The schedule record and the configuration ball, converted by field name.
#include "hostsharedsource/HssVA/agtschedconvert.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/agtschedconvert_log.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "hostsharedsource/HssVA/schedule_info_fields.h"

namespace {

using F = ScheduleInfoField;

// The order in which the numbers are read from a ball. It is the order of
// the stored form, not the record's: uStartupDelay follows nUntilMinute, and
// eScheduleType the per-type fields.
constexpr F kNumberFields[] = {
    F::bGMTTime,
    F::nStartHour,
    F::nStartMinute,
    F::nStartDay,
    F::nStartMonth,
    F::nStartYear,
    F::bStopDateValid,
    F::nStopDay,
    F::nStopMonth,
    F::nStopYear,
    F::bRepeatable,
    F::eRepeatOption,
    F::nRepeatInterval,
    F::eUntilOption,
    F::nUntilHour,
    F::nUntilMinute,
    F::uStartupDelay,
    F::nUntilDuration,
    F::bRandomizationEnabled,
    F::nRandomizationWndMins,
    F::bOnceADayEnabled,
    F::Daily_nRepeatDays,
    F::Weekly_nRepeatWeeks,
    F::Weekly_maskDaysOfWeek,
    F::Monthly_eMonthlyOption,
    F::Monthly_nDayNumOfMonth,
    F::Monthly_nWeekNumOfMonth,
    F::Monthly_nDayOfWeek,
    F::Monthly_maskMonthsOfYear,
    F::Idle_nIdleMinutes,
    F::eScheduleType,
    F::bStopScanPeriod,
    F::dwScanPeriod,
    F::bRunIfMissed,
    F::uMissedTaskDelay,
    F::bSchedEnabled,
    F::nScheduleTemplate,
};

constexpr F kAccountFields[] = {F::szUser, F::szDomain};

constexpr const wchar_t* kPasswordValue = L"szPassword";
constexpr const wchar_t* kClearPasswordValue = L"szPswd";
constexpr const wchar_t* kChangedValue = L"bSchConfigChanged";

const wchar_t* NameOf(F field) { return DescribeScheduleInfoField(field).name; }

// Reads one number field; a missing value keeps the field as it is.
void GetNumber(CfgBall* config, ScheduleInfo* info, F field) {
  if (bool* flag = ScheduleInfoBoolean(*info, field)) {
    config->GetInteger(L"", NameOf(field), kCfgBallBool, flag);
  } else if (int32_t* number = ScheduleInfoInteger(*info, field)) {
    config->GetInteger(L"", NameOf(field), -kCfgBallInt32, number);
  }
}

bool SetNumber(CfgBall* config, ScheduleInfo* info, F field) {
  if (bool* flag = ScheduleInfoBoolean(*info, field)) {
    return config->SetInteger(L"", NameOf(field), kCfgBallBool, *flag ? 1 : 0);
  }
  if (int32_t* number = ScheduleInfoInteger(*info, field)) {
    return config->SetInteger(L"", NameOf(field), -kCfgBallInt32, *number);
  }
  return false;
}

// Reads a text into a record's field, cut to the field and terminated; a
// missing value keeps the field as it is.
void GetTextField(CfgBall* config, ScheduleInfo* info, F field) {
  config->GetString(L"", NameOf(field), ScheduleInfoText(*info, field),
                    DescribeScheduleInfoField(field).length);
}

// A text field whose terminator may be missing is stored cut to its size.
bool SetTextField(CfgBall* config, ScheduleInfo* info, F field) {
  const wchar_t* value = ScheduleInfoText(*info, field);
  const std::wstring text(value, wcsnlen(value, DescribeScheduleInfoField(field).length - 1));
  return config->SetString(L"", NameOf(field), text.c_str());
}

}  // namespace

void CfgBallToScheduleInfo(CfgBall* config, ScheduleInfo* info) {
  if (config == nullptr) {
    TMP_LOG(8, L"ASSERT - config.\n");
    return;
  }
  if (info == nullptr) {
    TMP_LOG(8, L"ASSERT - info.\n");
    return;
  }
  *info = ScheduleInfo{};
  info->uMissedTaskDelay = kDefaultScheduleDelay;
  info->uStartupDelay = kDefaultScheduleDelay;

  for (F field : kNumberFields) {
    GetNumber(config, info, field);
  }
  for (F field : kAccountFields) {
    GetTextField(config, info, field);
  }

  // The protected text is carried whether it recovers or not: a password that
  // cannot be recovered here (no pass phrase, another one) is still set, and
  // a save of this record must keep it.
  GetTextField(config, info, F::szPassword);
  info->bPasswordSet =
      GetClearPasswordFromCfgBall(config, info->szPswd) ||
      config->GetString(L"", kClearPasswordValue, info->szPswd, kScheduleTextFieldLength) ||
      info->szPassword[0] != L'\0';
}

bool ScheduleInfoToCfgBall(CfgBall* config, ScheduleInfo* info) {
  if (config == nullptr) {
    TMP_LOG(8, L"ASSERT - config.\n");
    return false;
  }
  if (info == nullptr) {
    TMP_LOG(8, L"ASSERT - info.\n");
    return false;
  }
  bool stored = true;
  // The same order as reading, except that bSchedEnabled is written last,
  // after the account and the password.
  for (F field : kNumberFields) {
    if (field == F::bSchedEnabled) continue;
    stored = SetNumber(config, info, field) && stored;
  }
  for (F field : kAccountFields) {
    stored = SetTextField(config, info, field) && stored;
  }

  if (info->bPasswordSet && info->szPswd[0] == L'\0' && info->szPassword[0] != L'\0') {
    // Not known in clear: the protected text goes back as it was read.
    stored = SetTextField(config, info, F::szPassword) && stored;
  } else if (info->bPasswordSet) {
    // Never fall back to the clear text: the stored password stays as it was.
    std::wstring clear(info->szPswd, wcsnlen(info->szPswd, kScheduleTextFieldLength - 1));
    const bool isProtected = SetProtectedPasswordInCfgBall(config, clear.c_str());
    OPENSSL_cleanse(clear.data(), clear.size() * sizeof(wchar_t));
    if (!isProtected) {
      TMP_LOG(3, L"Unable to protect the run-as password; it is not stored.\n");
      stored = false;
    }
    GetTextField(config, info, F::szPassword);
  }

  stored = SetNumber(config, info, F::bSchedEnabled) && stored;
  if (info->bSchConfigChanged) {
    stored = config->SetInteger(L"", kChangedValue, kCfgBallBool, 1) && stored;
  }
  return stored;
}

bool GetClearPasswordFromCfgBall(CfgBall* config, wchar_t* clearPassword) {
  if (config == nullptr) {
    TMP_LOG(8, L"ASSERT - config.\n");
    return false;
  }
  if (clearPassword == nullptr) {
    TMP_LOG(8, L"ASSERT - clearPassword.\n");
    return false;
  }
  std::vector<wchar_t> text(kProtectedTextFieldLength, L'\0');
  if (!config->GetString(L"", kPasswordValue, text.data(), text.size())) {
    return false;
  }
  return RecoverPassword(text.data(), clearPassword, kScheduleTextFieldLength);
}

bool SetProtectedPasswordInCfgBall(CfgBall* config, const wchar_t* clearPassword) {
  if (config == nullptr) {
    TMP_LOG(8, L"ASSERT - config.\n");
    return false;
  }
  if (clearPassword == nullptr) {
    TMP_LOG(8, L"ASSERT - clearPassword.\n");
    return false;
  }
  const size_t length = ProtectedPasswordLength(clearPassword);
  if (length == 0) {
    return false;
  }
  std::vector<wchar_t> text(length + 1, L'\0');
  if (!ProtectPassword(clearPassword, text.data(), text.size())) {
    return false;
  }
  return config->SetString(L"", kPasswordValue, text.data());
}
