// Typed properties of codec components: a value (plain, string or object), an
// item with an id and two strings, and the list that a component holds.
#pragma once

#include <cstdint>

#include "FrameworkAPI/ACString.h"
#include "FrameworkAPI/ACTL.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

class PropertyValue {
public:
    enum PropertyValueType : std::int32_t {
        UNDEFINED = 0,
        INTEGER = 1,   // plain value in the payload
        DOUBLE = 2,    // plain value in the payload
        ACSTRING = 3,  // the payload is an owned ACString*
        ACOBJECT = 4,  // the payload is a RefObject* with a reference held
    };

    PropertyValue() { _payload.bits = 0; }
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;
    ~PropertyValue() { Clear(); }

    // Back to UNDEFINED; a type outside the table is logged.
    void Clear();
    // A copy of other (a string is copied, an object referenced). Assigning a
    // value to itself changes nothing. 0x8008 when a string copy cannot be made
    // (the value is then an ACSTRING with no string, as when it was cleared).
    Status Assign(const PropertyValue& other);

    void SetInteger(std::int64_t value);
    void SetDouble(double value);
    Status SetString(const char* text);  // 0x8008 without memory
    void SetObject(RefObject* object);   // referenced

    std::int32_t Type() const { return _type; }
    std::int64_t Integer() const { return _payload.integer; }
    double Double() const { return _payload.real; }
    const ACString* String() const { return _type == ACSTRING ? _payload.string : nullptr; }
    RefObject* Object() const { return _type == ACOBJECT ? _payload.object : nullptr; }

private:
    std::int32_t _type = UNDEFINED;
    union {
        std::uint64_t bits;
        std::int64_t integer;
        double real;
        ACString* string;
        RefObject* object;
    } _payload;
};

class PropertyItem : public RefObject {
public:
    PropertyItem() = default;
    explicit PropertyItem(std::int32_t id) : _id(id) {}
    ~PropertyItem() override = default;

    // Takes other's contents; copying an item onto itself changes nothing.
    // 0x8008 when a string could not be copied.
    Status Copy(const PropertyItem& other);

    std::int32_t _id = 0;
    std::int32_t _aux = 2;
    PropertyValue _value;
    ACString _name;
    ACString _description;
};

class PropertyIdPredicate {
public:
    explicit PropertyIdPredicate(std::int32_t id) : _id(id) {}
    virtual ~PropertyIdPredicate() = default;
    virtual bool Matches(const PropertyItem* item) const { return item && item->_id == _id; }

private:
    std::int32_t _id;
};

class PropertyList : public RefObject {
public:
    PropertyList() = default;
    ~PropertyList() override { _items.ReleaseAll(); }

    // Appends with a reference; 0x8008 when the array cannot grow.
    Status Append(PropertyItem* item);
    // The last item that matches, or null (searched from the end).
    PropertyItem* FindLast(const PropertyIdPredicate& predicate) const;
    std::int32_t Count() const { return _items.Count(); }
    PropertyItem* At(std::int32_t i) const { return _items.Get(i); }

private:
    ACTLArray<PropertyItem*> _items;
};
