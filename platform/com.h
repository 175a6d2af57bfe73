// Everything of the COM stand-in in one include: HRESULTs, GUIDs and UUIDs,
// the base interfaces, object helpers, the runtime and BSTRs.
#pragma once

#include "platform/bstr.h"
#include "platform/com_object.h"
#include "platform/com_runtime.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/rpc_uuid.h"
#include "platform/unknown.h"
