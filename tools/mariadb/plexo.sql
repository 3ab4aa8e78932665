-- The test fixture's own Plexo rows, loaded after plexo-tables.sql into an empty database.
-- The PINs are made-up test values.

INSERT INTO `CUSTOMERS` (`ID`, `AOG`, `isOrg`, `OWNER`, `orgname`, `orgcontact`, `orgaddress`, `orgcountry`, `orgpostcode`, `orgdomain`) VALUES
    (1, '9001', 1, 1, 'Hörwerk Studio', 'Ida Berger', 'Lindenweg 4', 'AT', '1010', 'hoerwerk.example.test'),
    (2, '9002', 0, 3, 'Private', NULL, NULL, NULL, NULL, NULL);

INSERT INTO `USERS` (`ID`, `AOG`, `CUSTOMER`, `email`, `pw`, `avatarurl`, `firstname`, `lastname`, `isadmin`) VALUES
    (1, '7001', 1, 'ida@example.test', 'pin7Rq4x', NULL, 'Ida', 'Berger', 1),
    (2, '7002', 1, 'jonas@example.test', 'pin2Mv8k', '', 'Jonas', 'Lefèvre', 0),
    (3, '7003', 2, 'kai@example.test', 'pin5Tz1w', NULL, 'Kai', NULL, NULL);

INSERT INTO `DEVICES` (`ID`, `AOG`, `CUSTOMER`, `CUSER`, `deviceid`, `notes`, `info`, `name`, `kind`, `ip`, `updated`, `mac`) VALUES
    (1, '8001', 1, 1, 4101, 'studio rack', 'Zelvo A1', 'Studio amp', 1, '127.0.0.1', '2025-03-14 09:26:53.589', '02:00:00:00:00:01'),
    (2, '8002', 2, 3, 4102, NULL, 'Zelvo A2', 'Kitchen amp', 1, '127.0.0.2', NULL, '02:00:00:00:00:02'),
    (3, '8003', NULL, NULL, 4103, '', NULL, 'Spare', NULL, '127.0.0.3', NULL, NULL);

INSERT INTO `LINKUsersDevices` (`ID`, `AOG`, `ID1`, `ID2`) VALUES
    (1, '6001', 1, 1),
    (2, '6002', 2, 1),
    (3, '6003', 3, 2);
