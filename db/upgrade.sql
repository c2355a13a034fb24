/*
  Brings a database made by an earlier version of the station up to db/schema.sql, keeping
  every row, and writes SET_DEVICE for every database: a new one runs it right after
  db/schema.sql. Each step adds only what the database lacks, so the script suits any earlier
  version and leaves a current one as it is (SET_DEVICE is written again, the same). Nothing
  is dropped or renamed: stations of the earlier version keep working on the database, and
  SET_DEVICE keeps its first parameters, the new ones defaulting to NULL.

  Run it in one transaction (SET AUTODDL OFF with the interactive tool, then COMMIT): the
  station does so when it opens an earlier database, scripts/fbserver before its server starts.
  Another station's open transaction on HISTORY, or a user who is neither the owner nor SYSDBA,
  refuses it as a whole. The station decides whether to run it by what the database lacks
  (app/engine/schemaupgrade.cpp): a step added here is named there too.
*/

SET TERM ^ ;

/* Push keys: a result written again after its answer was lost is recorded once. */
EXECUTE BLOCK AS
BEGIN
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                     WHERE RDB$RELATION_NAME = 'HISTORY' AND RDB$FIELD_NAME = 'HISTORY_PUSH_KEY')) THEN
        EXECUTE STATEMENT 'ALTER TABLE HISTORY ADD HISTORY_PUSH_KEY VARCHAR(80) CHARACTER SET UTF8';
    IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'UX_HISTORY_PUSH_KEY')) THEN
        EXECUTE STATEMENT 'CREATE UNIQUE INDEX UX_HISTORY_PUSH_KEY ON HISTORY (HISTORY_PUSH_KEY)';
END^

/* SET_DEVICE: records how the push of campaign CAMPAIGN_ID to device MAC by radio
   DONGLE ended, at DATE_TIME when given (else now). Every push adds a HISTORY row. Then by RESULT:
     0 success   a PROCESSED row, with the coupon the device's lock holds (NULL when
                 none) valid for the campaign's VALID_IN hours;
     1 ignored   IGNORED attempt + 1; beyond SETTINGS_IGNORE_RETRY attempts
     2 rejected  REJECTED attempt + 1; beyond SETTINGS_REJECT_RETRY attempts
                 (a retry limit of 3 allows four pushes in all) the device goes on the
                 campaign's temporary black list, which CHECK_DEVICE honours for
                 SETTINGS_BL_TIMEOUT hours.
   The radio's lock on the device is released. A device not yet known is recorded.
   PUSH_KEY, when given, names the push (the station makes it from the radio, the device, the
   campaign and the time the push ended): a result whose key is already recorded was written
   before (its answer never reached the station) and is neither recorded again nor touches any
   lock. Another RESULT raises E_INVALID_VALUE; an unknown campaign E_UNKNOWN_CAMPAIGN. */
CREATE OR ALTER PROCEDURE SET_DEVICE (MAC VARCHAR(19) CHARACTER SET UTF8, CAMPAIGN_ID INTEGER, RESULT SMALLINT, DONGLE VARCHAR(19) CHARACTER SET UTF8,
    DATE_TIME TIMESTAMP = NULL, PUSH_KEY VARCHAR(80) CHARACTER SET UTF8 = NULL) AS
DECLARE DEV_ID INTEGER;
DECLARE NOW_TS TIMESTAMP;
DECLARE UMAC VARCHAR(19) CHARACTER SET UTF8;
DECLARE UDONGLE VARCHAR(19) CHARACTER SET UTF8;
DECLARE COUPON INTEGER;
DECLARE VALID_IN SMALLINT;
DECLARE ATTEMPT SMALLINT;
DECLARE RETRY SMALLINT;
BEGIN
    IF (RESULT IS NULL OR RESULT NOT BETWEEN 0 AND 2) THEN
        EXCEPTION E_INVALID_VALUE 'Invalid sending result ' || COALESCE(CAST(RESULT AS VARCHAR(12)), 'NULL');
    IF (NOT EXISTS (SELECT 1 FROM CAMPAIGNS WHERE CAMPAIGNS_ID = :CAMPAIGN_ID)) THEN
        EXCEPTION E_UNKNOWN_CAMPAIGN 'Unknown campaign ' || COALESCE(CAST(CAMPAIGN_ID AS VARCHAR(12)), 'NULL');
    /* Recorded once: the first write's coupon and attempts stand. */
    IF (PUSH_KEY IS NOT NULL AND EXISTS (SELECT 1 FROM HISTORY WHERE HISTORY_PUSH_KEY = :PUSH_KEY)) THEN
        EXIT;
    /* A result the station kept while the database was away is recorded at the time its push ended. */
    NOW_TS = COALESCE(DATE_TIME, CURRENT_TIMESTAMP);
    UMAC = UPPER(COALESCE(MAC, ''));
    UDONGLE = UPPER(COALESCE(DONGLE, ''));

    DEV_ID = NULL;
    SELECT DEVICES_ID FROM DEVICES WHERE DEVICES_MAC = :UMAC INTO :DEV_ID;
    IF (DEV_ID IS NULL) THEN
        INSERT INTO DEVICES (DEVICES_MAC, DEVICES_NAME, DEVICES_COD, DEVICES_FIRST_TIME, DEVICES_LAST_TIME,
                             DEVICES_COUNT)
        VALUES (:UMAC, '', 0, :NOW_TS, :NOW_TS, 1)
        RETURNING DEVICES_ID INTO :DEV_ID;

    INSERT INTO HISTORY (HISTORY_CAMPAIGNS_ID, HISTORY_DEVICES_ID, HISTORY_DATE_TIME, HISTORY_RESULT, HISTORY_PUSH_KEY)
    VALUES (:CAMPAIGN_ID, :DEV_ID, :NOW_TS, :RESULT, :PUSH_KEY);

    IF (RESULT = 0) THEN
    BEGIN
        COUPON = NULL;
        SELECT DEVICE_LOCKS_COUPON FROM DEVICE_LOCKS
         WHERE DEVICE_LOCKS_DEVICE_MAC = :UMAC AND DEVICE_LOCKS_DONGLE_MAC = :UDONGLE
          INTO :COUPON;
        SELECT CAMPAIGNS_VALID_IN FROM CAMPAIGNS WHERE CAMPAIGNS_ID = :CAMPAIGN_ID INTO :VALID_IN;
        INSERT INTO PROCESSED (PROCESSED_CAMPAIGNS_ID, PROCESSED_DEVICES_ID, PROCESSED_DATE_TIME, PROCESSED_COUPON,
                               PROCESSED_VALID_TO)
        VALUES (:CAMPAIGN_ID, :DEV_ID, :NOW_TS, :COUPON, IIF(:COUPON IS NULL, NULL, COALESCE(:VALID_IN, 0)));
    END
    ELSE
    BEGIN
        IF (RESULT = 1) THEN
        BEGIN
            SELECT FIRST 1 SETTINGS_IGNORE_RETRY FROM SETTINGS INTO :RETRY;
            UPDATE OR INSERT INTO IGNORED (IGNORED_CAMPAIGNS_ID, IGNORED_DEVICES_ID, IGNORED_ATTEMPT)
            VALUES (:CAMPAIGN_ID, :DEV_ID,
                    COALESCE((SELECT IGNORED_ATTEMPT FROM IGNORED
                               WHERE IGNORED_CAMPAIGNS_ID = :CAMPAIGN_ID AND IGNORED_DEVICES_ID = :DEV_ID), 0) + 1)
            MATCHING (IGNORED_CAMPAIGNS_ID, IGNORED_DEVICES_ID)
            RETURNING IGNORED_ATTEMPT INTO :ATTEMPT;
        END
        ELSE
        BEGIN
            SELECT FIRST 1 SETTINGS_REJECT_RETRY FROM SETTINGS INTO :RETRY;
            UPDATE OR INSERT INTO REJECTED (REJECTED_CAMPAIGNS_ID, REJECTED_DEVICES_ID, REJECTED_ATTEMPT)
            VALUES (:CAMPAIGN_ID, :DEV_ID,
                    COALESCE((SELECT REJECTED_ATTEMPT FROM REJECTED
                               WHERE REJECTED_CAMPAIGNS_ID = :CAMPAIGN_ID AND REJECTED_DEVICES_ID = :DEV_ID), 0) + 1)
            MATCHING (REJECTED_CAMPAIGNS_ID, REJECTED_DEVICES_ID)
            RETURNING REJECTED_ATTEMPT INTO :ATTEMPT;
        END
        IF (ATTEMPT > COALESCE(RETRY, 0)) THEN
        BEGIN
            UPDATE WORK_BLACK_LIST SET WORK_BLACK_LIST_DATE_TIME = :NOW_TS
             WHERE WORK_BLACK_LIST_CAMPAIGNS_ID = :CAMPAIGN_ID AND WORK_BLACK_LIST_DEVICES_ID = :DEV_ID;
            IF (ROW_COUNT = 0) THEN
                INSERT INTO WORK_BLACK_LIST (WORK_BLACK_LIST_CAMPAIGNS_ID, WORK_BLACK_LIST_DEVICES_ID,
                                             WORK_BLACK_LIST_DATE_TIME)
                VALUES (:CAMPAIGN_ID, :DEV_ID, :NOW_TS);
        END
    END

    DELETE FROM DEVICE_LOCKS WHERE DEVICE_LOCKS_DEVICE_MAC = :UMAC AND DEVICE_LOCKS_DONGLE_MAC = :UDONGLE;
END^

SET TERM ; ^
