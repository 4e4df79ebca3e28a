/*
 * Implements the ownership rules of tagged property values, of the items that wrap them and of the
 * list of items. A value's setters secure any new string or reference first, then let Clear drop
 * the old payload, then write type and payload together. Copying an item runs through Assign of
 * its value and both strings, and the list holds one reference for each entry.
 */
#include "FrameworkAPI/CodecProperties.h"

#include <new>

#include "FrameworkAPI/Assert.h"

void PropertyValue::Clear() {
    ZV_ASSERT(_type >= UNDEFINED && _type <= ACOBJECT, 378, "_type >= UNDEFINED && _type <= ACOBJECT");
    if (_type == ACSTRING)
        delete _payload.string;
    else if (_type == ACOBJECT && _payload.object)
        _payload.object->Release();
    _type = UNDEFINED;
    // Zeroes the whole union, so Integer and Double read 0 from a cleared value.
    _payload.bits = 0;
}

Status PropertyValue::Assign(const PropertyValue& other) {
    if (this == &other) return status::kOk;
    // The new payload is made (or referenced) before the old one goes, so a
    // value that shares its object with other never loses it in between.
    Status result = status::kOk;
    // The bitwise copy is already right for plain values; only a string or an object needs more
    // work.
    auto payload = other._payload;
    if (other._type == ACSTRING) {
        ACString* copy = nullptr;
        if (other._payload.string) {
            copy = new (std::nothrow) ACString();
            if (copy && Failed(copy->Assign(*other._payload.string))) {
                delete copy;
                copy = nullptr;
            }
            if (!copy) result = status::kNoMemory;
        }
        payload.string = copy;
    } else if (other._type == ACOBJECT && other._payload.object) {
        other._payload.object->AddRef();
    }
    Clear();
    _type = other._type;
    _payload = payload;
    return result;
}

void PropertyValue::SetInteger(std::int64_t value) {
    Clear();
    _type = INTEGER;
    _payload.integer = value;
}

void PropertyValue::SetDouble(double value) {
    Clear();
    _type = DOUBLE;
    _payload.real = value;
}

Status PropertyValue::SetString(const char* text) {
    ACString* copy = new (std::nothrow) ACString();
    // The text is copied before Clear, so a failure leaves the old value whole. Null text becomes
    // an empty string.
    if (!copy || Failed(copy->AssignText(text ? text : ""))) {
        delete copy;
        return status::kNoMemory;
    }
    Clear();
    _type = ACSTRING;
    _payload.string = copy;
    return status::kOk;
}

void PropertyValue::SetObject(RefObject* object) {
    // Referenced first in case it is the object already held: a count of 1 goes to 2, and Clear
    // brings it back to 1 instead of destroying it.
    if (object) object->AddRef();
    Clear();
    _type = ACOBJECT;
    _payload.object = object;
}

Status PropertyItem::Copy(const PropertyItem& other) {
    if (this == &other) return status::kOk;
    _id = other._id;
    _aux = other._aux;
    Status result = _value.Assign(other._value);
    const Status name = _name.Assign(other._name);
    const Status description = _description.Assign(other._description);
    // All three copies are tried even after a failure, so a failed item may be partly updated; the
    // value's failure is reported before the name's, and that before the description's.
    if (Succeeded(result)) result = Failed(name) ? name : description;
    return Succeeded(result) ? status::kOk : result;
}

Status PropertyList::Append(PropertyItem* item) {
    if (!item) return status::kWrongState;
    const Status s = _items.Append(item);
    if (Failed(s)) return s;
    // Counted only once the array has the pointer, so a failed append leaves the caller's count
    // unchanged.
    item->AddRef();
    return status::kOk;
}

PropertyItem* PropertyList::FindLast(const PropertyIdPredicate& predicate) const {
    // Of several items with the same id the one appended last wins. The result carries no extra
    // reference.
    for (std::int32_t i = _items.Count() - 1; i >= 0; --i) {
        PropertyItem* item = _items.Get(i);
        if (predicate.Matches(item)) return item;
    }
    return nullptr;
}
