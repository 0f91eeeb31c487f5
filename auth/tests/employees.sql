-- Employees for the sign-in tests (SQLite, column types as devdb declares them).
CREATE TABLE EMPLOYEE (
  EMP_ID VARCHAR(10), US_NAME VARCHAR(30), BARCODE VARCHAR(20), US_PASSWD VARCHAR(30),
  TNAME NVARCHAR(20), FNAME NVARCHAR(50), LNAME NVARCHAR(50), NICK NVARCHAR(20), EM_STATUS VARCHAR(2)
);
INSERT INTO EMPLOYEE VALUES ('1001', 'somchai', '8850001', 'secret', 'นาย', 'สมชาย', 'ใจดี', 'ชาย', 'NM');
INSERT INTO EMPLOYEE VALUES ('1002', 'malee', '8850002', 'pw2', 'นาง', 'Malee', 'Gone', 'Lee', 'RS');
INSERT INTO EMPLOYEE VALUES ('1003', 'nonick', '8850003', 'pw3', 'นาย', 'No', 'Nick', NULL, 'NM');
INSERT INTO EMPLOYEE VALUES ('1004', 'nofirst', '8850004', 'pw4', '', '', 'Solo', 'S', 'NM');
INSERT INTO EMPLOYEE VALUES ('1005', 'nolast', '8850005', 'pw5', '', 'Mono', '', 'M', 'NM');
