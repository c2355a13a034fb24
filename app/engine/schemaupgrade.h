// Brings a database made by an earlier version of the station up to the current schema when the
// station opens it: what the database lacks is found in its system tables, and db/upgrade.sql
// (built into the program; scripts/fbserver runs the same file) adds it in one transaction,
// keeping every row and everything the earlier stations use.
#pragma once

#include "ibx/IBDatabase.h"

#include <QString>
#include <QStringList>

// What the database lacks of the current schema, named as the operator reads it (empty when
// current). Read on a transaction of its own.
QStringList MissingSchemaParts(ibx::TIBDatabase& db);

// Adds what the database lacks. Empty when it is current or was brought up to date; otherwise the
// operator's text: what is missing, why it could not be added, and that recording goes on as
// before. Nothing is changed then.
QString UpgradeSchema(ibx::TIBDatabase& db);
