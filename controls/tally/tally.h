// The hard totals control's fixed identity: ProgIDs, GUIDs, event ids and resource ids.
#pragma once

#include "platform/wintypes.h"

inline constexpr char kTallyProgId[] = "OPOS.Totals";
inline constexpr char kTallyPageProgId[] = "Tally.TallyPropPage.1";

// The same in every build.
inline constexpr char kTallyTypeLib[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000410}";      // TallyLib13
inline constexpr char kTallyDispatchIid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000411}";  // _DTally
inline constexpr char kTallyEventsIid[] =
    "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000412}";                                    // _DTallyEvents
inline constexpr char kTallyClsid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000413}";  // Tally
inline constexpr char kTallyPageClsid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000414}";  // the page

// Help strings of the type library and its two interfaces.
inline constexpr char kTallyTypeLibHelp[] = "KAVRO OPOS HardTotals Control 1.3";
inline constexpr char kTallyDispatchHelp[] =
    "Dispatch interface for KAVRO OPOS HardTotals Control 1.3";
inline constexpr char kTallyEventsHelp[] = "Event interface for KAVRO OPOS HardTotals Control 1.3";

// Event ids of _DTallyEvents.
inline constexpr DISPID kTallyDirectIOEvent = 1;
inline constexpr DISPID kTallyStatusUpdateEvent = 2;

// String table: the control's name, the property page caption, the copyright notice, the
// property page's tab title.
inline constexpr int kTallyIdsName = 1;
inline constexpr int kTallyIdsPageCaption = 2;
inline constexpr int kTallyIdsCopyright = 3;
inline constexpr int kTallyIdsPageTitle = 100;
