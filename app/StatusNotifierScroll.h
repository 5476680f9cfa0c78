#pragma once
// The scroll wheel over an icon on a StatusNotifierItem host. Qt's own item answers the host's
// Scroll request with nothing; an object of ours takes the item's place on the bus, hands Scroll
// to the icon and passes every other request, property and signal on to Qt's item unchanged.

#include <functional>

class QObject;

namespace tunewell {

// The wheel's signed vertical delta: 120 a notch, positive away from the user.
using TScrollHandler = std::function<void(int delta)>;

// Looks for the item Qt has just registered for an icon shown on such a host and takes its Scroll
// request. The forwarding object is a child of owner. Where there is no such item, or Qt's item is
// not what this expects, the item is left as it is and the wheel does nothing: false.
bool TakeStatusNotifierScroll(QObject* owner, TScrollHandler onScroll);

}  // namespace tunewell
