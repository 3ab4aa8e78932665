-- The demo's Plexo rows (./run), loaded after plexo-tables.sql into a new database: one
-- organisation, its user, and the amplifier simulator (known by its host, 127.0.0.1) as a device
-- that user uses. The PIN is a demo value given in the README, never a real secret.

INSERT INTO `CUSTOMERS` (`ID`, `AOG`, `isOrg`, `OWNER`, `orgname`, `orgcontact`, `orgaddress`, `orgcountry`, `orgpostcode`, `orgdomain`) VALUES
    (1, '9101', 1, 1, 'Demo Sound Works', 'Dana Demo', 'Harbour Street 1', 'NL', '1000', 'demo.example.test');

INSERT INTO `USERS` (`ID`, `AOG`, `CUSTOMER`, `email`, `pw`, `avatarurl`, `firstname`, `lastname`, `isadmin`) VALUES
    (1, '7101', 1, 'demo@example.test', 'demo1234', NULL, 'Dana', 'Demo', 1);

INSERT INTO `DEVICES` (`ID`, `AOG`, `CUSTOMER`, `CUSER`, `deviceid`, `notes`, `info`, `name`, `kind`, `ip`, `updated`, `mac`) VALUES
    (1, '8101', 1, 1, 5101, 'the amplifier simulator of ./run', 'Zelvo simulator', 'Demo amplifier', 1, '127.0.0.1', NULL, '127.0.0.1');

INSERT INTO `LINKUsersDevices` (`ID`, `AOG`, `ID1`, `ID2`) VALUES
    (1, '6101', 1, 1);
