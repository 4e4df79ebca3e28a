// The Script node class (code 79) as a base: the Script encoder derives its
// script node from it and replaces only the body coding, keeping the name,
// code, field table, coding summary and the three fields built here.
#pragma once

#include "bifs/nodes/CatalogueNode.h"

class Script : public CatalogueNode<BifsNode> {
public:
    Script();
    ~Script() override;

    MFString& Url();  // the program text or urls, one string per element
    SFBool& DirectOutput();
    SFBool& MustEvaluate();
};
