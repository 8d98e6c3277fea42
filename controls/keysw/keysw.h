// The keylock control's fixed identity: ProgIDs, GUIDs, event ids and resource ids.
#pragma once

#include "platform/wintypes.h"

inline constexpr char kKeyswProgId[] = "OPOS.Keylock";
inline constexpr char kKeyswPageProgId[] = "Keysw.KeyswPropPage.1";

// The same in every build.
inline constexpr char kKeyswTypeLib[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000510}";      // KeyswLib13
inline constexpr char kKeyswDispatchIid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000511}";  // _DKeysw
inline constexpr char kKeyswEventsIid[] =
    "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000512}";                                    // _DKeyswEvents
inline constexpr char kKeyswClsid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000513}";  // Keysw
inline constexpr char kKeyswPageClsid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000514}";  // the page

// Help strings of the type library and its two interfaces.
inline constexpr char kKeyswTypeLibHelp[] = "KAVRO OPOS Keylock Control 1.3";
inline constexpr char kKeyswDispatchHelp[] =
    "Dispatch interface for KAVRO OPOS Keylock Control 1.3";
inline constexpr char kKeyswEventsHelp[] = "Event interface for KAVRO OPOS Keylock Control 1.3";

// Event ids of _DKeyswEvents.
inline constexpr DISPID kKeyswDirectIOEvent = 1;
inline constexpr DISPID kKeyswStatusUpdateEvent = 2;

// String table: the control's name, the property page caption, the copyright notice, the
// property page's tab title.
inline constexpr int kKeyswIdsName = 1;
inline constexpr int kKeyswIdsPageCaption = 2;
inline constexpr int kKeyswIdsCopyright = 3;
inline constexpr int kKeyswIdsPageTitle = 100;
