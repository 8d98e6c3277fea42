// The MSR control's fixed identity: ProgIDs, GUIDs, event ids and resource ids.
#pragma once

#include "platform/wintypes.h"

inline constexpr char kStripeProgId[] = "OPOS.MSR";
inline constexpr char kStripePageProgId[] = "Stripe.StripePropPage.1";

// The same in every build.
inline constexpr char kStripeTypeLib[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000420}";  // StripeLib13
inline constexpr char kStripeDispatchIid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000421}";  // _DStripe
inline constexpr char kStripeEventsIid[] =
    "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000422}";                                     // _DStripeEvents
inline constexpr char kStripeClsid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000423}";  // Stripe
inline constexpr char kStripePageClsid[] = "{6B1D3E01-5A7C-4E1B-9C30-2F4A00000424}";  // the page

// Help strings of the type library and its two interfaces.
inline constexpr char kStripeTypeLibHelp[] = "KAVRO OPOS MSR Control 1.3";
inline constexpr char kStripeDispatchHelp[] = "Dispatch interface for KAVRO OPOS MSR Control 1.3";
inline constexpr char kStripeEventsHelp[] = "Event interface for KAVRO OPOS MSR Control 1.3";

// Event ids of _DStripeEvents.
inline constexpr DISPID kStripeDataEvent = 1;
inline constexpr DISPID kStripeDirectIOEvent = 2;
inline constexpr DISPID kStripeErrorEvent = 3;
inline constexpr DISPID kStripeStatusUpdateEvent = 4;

// String table: the control's name, the property page caption, the copyright notice, the
// property page's tab title.
inline constexpr int kStripeIdsName = 1;
inline constexpr int kStripeIdsPageCaption = 2;
inline constexpr int kStripeIdsCopyright = 3;
inline constexpr int kStripeIdsPageTitle = 100;
